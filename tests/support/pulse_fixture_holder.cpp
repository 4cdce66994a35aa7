// Starts a PulseFixture and holds it until killed; prints the daemon's
// process id and the fixture's folder first. tst_pulse_fixture kills it.
#include "pulse_fixture.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PulseFixture pulse;
    if (!pulse.start()) {
        QTextStream(stderr) << "pulseaudio did not start:\n" << pulse.log();
        return 1;
    }
    QTextStream(stdout) << pulse.daemonProcessId() << ' ' << pulse.directory() << Qt::endl;
    return app.exec();
}
