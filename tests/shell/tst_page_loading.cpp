// The pages above the home screen (settings, diagnosis, programme guide,
// keys) are loaded when first opened, not with the window: their code and
// types would otherwise take memory in every run. Seen through the files
// the QML engine asks for.

#include "root_window.h"

#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QQuickStyle>

namespace {
// Notes every QML file the engine loads; changes nothing.
class LoadedFiles : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type == QmlFile) {
            QMutexLocker lock(&m_mutex);
            m_files.append(url.toString());
        }
        return url;
    }
    bool loaded(const QString &file) const
    {
        QMutexLocker lock(&m_mutex);
        return std::any_of(m_files.cbegin(), m_files.cend(), [&](const QString &f) { return f.endsWith(file); });
    }

private:
    mutable QMutex m_mutex; // the engine may load on a thread of its own
    QStringList m_files;
};

const QStringList pageFiles = {QStringLiteral("/Settings/Settings.qml"), QStringLiteral("/Settings/Diagnosis.qml"),
                               QStringLiteral("/Guide/GuideView.qml"), QStringLiteral("/Vistaro/KeyHelp.qml")};
} // namespace

class TestPageLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void loadedWhenFirstOpened_data();
    void loadedWhenFirstOpened();
};

void TestPageLoading::loadedWhenFirstOpened_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("file");
    QTest::newRow("settings (E)") << int(Qt::Key_E) << QStringLiteral("/Settings/Settings.qml");
    QTest::newRow("programme guide (G)") << int(Qt::Key_G) << QStringLiteral("/Guide/GuideView.qml");
    QTest::newRow("keys (F1)") << int(Qt::Key_F1) << QStringLiteral("/Vistaro/KeyHelp.qml");
}

void TestPageLoading::loadedWhenFirstOpened()
{
    QFETCH(int, key);
    QFETCH(QString, file);
    TestData data;
    data.channels().replaceAll(channelsWithIds({5, 3, 9}));
    RootWindow root(data);
    LoadedFiles files;
    root.engine().addUrlInterceptor(&files);
    root.load();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(files.loaded(QStringLiteral("/Vistaro/HomeScreen.qml")), "the interceptor saw the home screen load");
    for (const QString &page : pageFiles)
        QVERIFY2(!files.loaded(page), qPrintable(page + QStringLiteral(" was loaded with the window")));

    QTest::keyClick(root.window(), Qt::Key(key));
    root.waitForPages(2);
    QVERIFY2(files.loaded(file), qPrintable(file + QStringLiteral(" was not loaded when opened")));
    root.engine().removeUrlInterceptor(&files);
}

QTEST_MAIN(TestPageLoading)
#include "tst_page_loading.moc"
