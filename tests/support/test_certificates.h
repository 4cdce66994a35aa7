/*
 * Runs the openssl command line tool to make a throwaway CA and server certificates in a temporary
 * folder, for tests of TLS clients. create() must succeed before the path getters name usable
 * files; when it returns false, error() tells why. The folder goes with the object, so keep it
 * alive while the files are in use.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A test CA and server certificates made with the openssl tool:
//   localhost   for "localhost", signed by the CA
//   wrongHost   for another host name, signed by the CA
//   expired     for "localhost", signed by the CA, expired a day ago
//   selfSigned  for "localhost", signed by itself (not trusted)
class TestCertificates {
public:
    bool create()
    {
        if (!m_dir.isValid())
            return fail("no temporary folder");
        // The CA comes first because signedBy() reads its key and certificate; && stops at the
        // first failure, so error() describes that one.
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj",
                        "/CN=Vistaro Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"})
               && signedBy("localhost", "localhost") && signedBy("wronghost", "wrong.invalid")
               && signedBy("expired", "localhost", -1)
               && openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", path("selfsigned.key"), "-out", path("selfsigned.pem"), "-days", "2",
                           "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    }

    QString caFile() const { return path("ca.pem"); }
    // The name is the file stem used in create(), in lower case: "wronghost" gives wronghost.pem.
    QString certificate(const QString &name) const { return path(name + ".pem"); }
    QString key(const QString &name) const { return path(name + ".key"); }
    QString error() const { return m_error; }

private:
    // The days count from now, so -1 puts the end of validity a day in the past.
    bool signedBy(const QString &name, const QString &host, int days = 2)
    {
        // Signing drops a request's extensions unless told to copy them, and the host name would
        // be lost with them.
        return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", "/CN=" + host,
                        "-addext", "subjectAltName=DNS:" + host})
               && openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
                           path("ca.key"), "-CAcreateserial", "-out", path(name + ".pem"), "-days", QString::number(days),
                           "-copy_extensions", "copy"});
    }

    bool openssl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        // Also false when openssl cannot be started or runs longer than 30 s.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return fail(QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString());
        return true;
    }

    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_error;
};
