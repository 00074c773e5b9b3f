/*
 * Exercises the runner's parts inside the test process, without starting the program: the
 * appearance channel, plugin registration, loading an app library into the main window, handing a
 * link to a running instance, translations, and the routing of exceptions and signals. Two further
 * checks inspect the built binaries. The slots share one RunnerApplication made in main() and one
 * process, so the error handler, signal actions and loaded libraries are common state: a slot that
 * sets a handler or catches signals puts that back, and the one that loads the real libraries
 * comes last.
 */
#include <QDirIterator>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "platform/AppPaths.h"
#include "platform/PlatformDispatcher.h"
#include "platform/widgets/Engine.h"
#include "platform/widgets/WidgetWindowManager.h"
#include "runner/AppearanceChannel.h"
#include "runner/GeneratedPluginRegistrant.h"
#include "runner/MainWindow.h"
#include "runner/QuitOnSignals.h"
#include "runner/RunnerApplication.h"
#include "runner/SingleInstance.h"
#include "support/TestSupport.h"

#include <csignal>

using namespace veskly;
using namespace veskly::runner;

class RunnerTest : public QObject {
    Q_OBJECT

private:
    // Sends one call on the appearance channel and waits for its answer.
    static MethodResult callAppearance(BinaryMessenger* messenger, const QString& method, const QVariant& args)
    {
        // The channel is a temporary, yet it lasts until the answer is in, because the full
        // expression ends only after await() returns.
        return test::await(MethodChannel(messenger, QString::fromLatin1(kAppearanceChannel)).call(method, args));
    }

private Q_SLOTS:
    // The rows fix two rules. Any text other than exactly "dark" means light, and anything that
    // isn't text under the key "brightness" is answered as not implemented and leaves the window
    // dark, as it began.
    void appearanceCalls_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("args");
        QTest::addColumn<int>("kind"); // MethodResult::Kind
        QTest::addColumn<bool>("dark"); // appearance afterwards (starts dark)

        // The kinds travel as int to fit the column's type.
        const auto ok = int(MethodResult::Kind::Success);
        const auto ni = int(MethodResult::Kind::NotImplemented);
        auto map = [](const QVariant& v) { return QVariant(QVariantMap { { QStringLiteral("brightness"), v } }); };
        QTest::newRow("dark") << "setBrightness" << map(QStringLiteral("dark")) << ok << true;
        QTest::newRow("light") << "setBrightness" << map(QStringLiteral("light")) << ok << false;
        QTest::newRow("Dark is not dark") << "setBrightness" << map(QStringLiteral("Dark")) << ok << false;
        QTest::newRow("empty text is light") << "setBrightness" << map(QString()) << ok << false;
        QTest::newRow("no argument") << "setBrightness" << QVariant() << ni << true;
        QTest::newRow("empty map") << "setBrightness" << QVariant(QVariantMap {}) << ni << true;
        QTest::newRow("missing key") << "setBrightness"
                                     << QVariant(QVariantMap { { QStringLiteral("mode"), QStringLiteral("dark") } })
                                     << ni << true;
        QTest::newRow("number") << "setBrightness" << map(1) << ni << true;
        QTest::newRow("not a map") << "setBrightness" << QVariant(QStringLiteral("dark")) << ni << true;
        // The argument would turn the window light, so a window still dark shows that the misspelt
        // method was ignored.
        QTest::newRow("method case") << "setbrightness" << map(QStringLiteral("light")) << ni << true;
        QTest::newRow("other method") << "getBrightness" << QVariant() << ni << true;
    }

    void appearanceCalls()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, args);
        QFETCH(int, kind);
        QFETCH(bool, dark);

        QWidget window;
        BinaryMessenger messenger;
        serveAppearanceChannel(&messenger, &window);
        // The known starting point: rows that expect light must change it, rows that are refused
        // must leave it.
        setWindowAppearance(&window, Appearance::Dark);

        const MethodResult result = callAppearance(&messenger, method, args);
        QCOMPARE(int(result.kind()), kind);
        QVERIFY(!result.value().isValid()); // never a value
        QCOMPARE(windowAppearance(&window) == Appearance::Dark, dark);
        // The recorded appearance isn't enough; the palette must follow it. Lightness runs from 0
        // to 255, so below 128 is the dark half.
        QCOMPARE(window.palette().color(QPalette::Window).lightness() < 128, dark);
    }

    void appearanceCallAfterWindowIsGone()
    {
        BinaryMessenger messenger;
        {
            // The window dies at the closing brace while the messenger lives on, so the call below
            // reaches a channel whose window no longer exists. It must still be answered with
            // success.
            QWidget window;
            serveAppearanceChannel(&messenger, &window);
        }
        const MethodResult result = callAppearance(&messenger, QStringLiteral("setBrightness"),
            QVariantMap { { QStringLiteral("brightness"), QStringLiteral("dark") } });
        QVERIFY(result.isSuccess());
        QVERIFY(!result.value().isValid());
    }

    void pluginsRegisterInOrderOnePerName()
    {
        QWidget window;
        BinaryMessenger messenger;
        // Owned by the window. The registry is declared last and so is destroyed first, while the
        // messenger and the view still exist.
        auto* view = new QWidget(&window);
        PluginRegistry registry(&messenger, view);
        registerGeneratedPlugins(&registry);
        registerGeneratedPlugins(&registry); // asking again hands out the same registrars

        const QStringList names = registry.pluginNames();
        // Still 15 after two registrations, so the second added no name. The fixed positions below
        // (0, 6, 10 and 14) pin the order as well as the set.
        QCOMPARE(names.size(), 15);
        QCOMPARE(names, generatedPluginNames());
        QCOMPARE(names.first(), QString::fromLatin1(plugins::kDeepLinks));
        QCOMPARE(names.at(6), QString::fromLatin1(plugins::kPdfium));
        QCOMPARE(names.at(10), QString::fromLatin1(plugins::kSqlite));
        QCOMPARE(names.last(), QString::fromLatin1(plugins::kWindowManager));
        auto* windowManager = registry.service<WidgetWindowManager>(QString::fromLatin1(plugins::kWindowManager));
        QVERIFY(windowManager);
        // The registry was given only the view, so the window manager has to reach the top-level
        // window from there.
        QCOMPARE(windowManager->window(), &window);
        // A registered name need not come with a service; asking for one then gives null.
        QCOMPARE(registry.service(QString::fromLatin1(plugins::kPdfium)), nullptr); // fetched only
    }

    void mainWindowLoadsAppByPathAfterPlugins()
    {
        MainWindow window;
        QString error;
        QVERIFY2(window.setUp(QStringLiteral(FAKE_APP_PATH), &error), qPrintable(error));
        // The spy is attached after setUp() has returned, so the test also demands that the app
        // starts later, from the event loop. A signal sent during setUp() would be missed and the
        // wait would fail.
        QSignalSpy started(window.engine(), &Engine::appStarted);
        QVERIFY(started.wait(2000));
        QCOMPARE(started.first().first().toInt(), 42); // the window manager was there when the entry ran
        QVERIFY(window.findChild<QLabel*>(QStringLiteral("fakeAppRoot")));
        QCOMPARE(window.centralWidget(), window.engine()->view());

        // The channel is served on the engine's messenger.
        const MethodResult result = callAppearance(window.engine()->messenger(), QStringLiteral("setBrightness"),
            QVariantMap { { QStringLiteral("brightness"), QStringLiteral("dark") } });
        QVERIFY(result.isSuccess());
        QCOMPARE(windowAppearance(&window), Appearance::Dark);
    }

    void missingAppIsReported()
    {
        MainWindow window;
        QString error;
        // Both outputs have to agree: false as the result and a text that says why.
        QVERIFY(!window.setUp(QStringLiteral("/nonexistent/libApp.so"), &error));
        QVERIFY(!error.isEmpty());
    }

    // The socket sits in the user's runtime folder, beside (not on top of) the program's private
    // temporary folder, and a second start hands its link over through it.
    void secondStartHandsLinkOver()
    {
        const QString name = SingleInstance::defaultServerName();
        QCOMPARE(QFileInfo(name).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        SingleInstance first(name);
        QVERIFY(first.listen());
        QVERIFY(QFileInfo(AppPaths::temporaryDir()).isDir());
        // The socket is a file, so a temporary folder at its path or below it could not exist
        // beside it.
        QVERIFY(!AppPaths::temporaryDir().startsWith(name));
        QSignalSpy received(&first, &SingleInstance::linkReceived);

        SingleInstance second(name);
        // Both ends live in this thread. The next wait() succeeds only on a signal that comes
        // after this call has returned, so the link must be delivered by the event loop.
        QVERIFY(second.forwardToRunning(QStringLiteral("reader://oauth?ticket=abc")));
        QVERIFY(received.wait(2000));
        QCOMPARE(received.first().first().toString(), QStringLiteral("reader://oauth?ticket=abc"));

        // With no listener on that name the call must give false, which is how a start can tell
        // that it is alone.
        SingleInstance nobody(name + QStringLiteral("-none"));
        QVERIFY(!nobody.forwardToRunning(QStringLiteral("reader://x"), 200));
    }

    // Qt's own dialogs speak Chinese: the standard buttons and the file picker's texts.
    void qtDialogsSpeakChinese()
    {
        // The cast holds because main() creates a RunnerApplication as the only application
        // object.
        auto* app = static_cast<RunnerApplication*>(QCoreApplication::instance());
        QVERIFY2(app->loadQtTranslations(), "Qt's Chinese translations are not installed");
        const auto chinese = [](const QString& text) {
            // One character in the range U+4E00 to U+9FFF is enough. Without a translation
            // translate() returns the English source text, which has none.
            return std::any_of(
                text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
        };
        QVERIFY(chinese(QCoreApplication::translate("QPlatformTheme", "Cancel")));
        // Context and source text must match Qt's own exactly, including the & and the colon, or
        // the lookup finds nothing.
        QVERIFY(chinese(QCoreApplication::translate("QFileDialog", "File &name:")));
        QVERIFY(chinese(QCoreApplication::translate("QFileDialog", "Look in:")));
    }

    // An exception out of a slot reaches the platform dispatcher's handler instead of ending the
    // program, and the event loop goes on.
    void slotErrorsReachThePlatformDispatcher()
    {
        QStringList seen;
        PlatformDispatcher::setOnError([&](std::exception_ptr error) {
            // An exception_ptr can't be looked into directly; it has to be thrown again to reach
            // the message.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                seen << QString::fromUtf8(e.what());
            }
            return true;
        });
        QObject target;
        // The timer fires once QTRY_COMPARE runs the event loop, so the exception leaves a slot
        // during event delivery and not this function.
        QTimer::singleShot(0, &target, [] { throw std::runtime_error("slot failed"); });
        QTRY_COMPARE(seen, QStringList { QStringLiteral("slot failed") });
        bool later = false;
        // A second timer shows that the loop still delivers events after the exception.
        QTimer::singleShot(0, &target, [&] { later = true; });
        QTRY_VERIFY(later);
        // The handler holds a reference to the local `seen`, so it must be removed before this
        // function returns.
        PlatformDispatcher::setOnError(nullptr);
    }

    // SIGTERM and SIGINT reach the event loop as a signal instead of ending the process on the
    // spot; once the catcher is gone, the default action is back.
    void endSignalsReachTheLoop()
    {
        struct sigaction before = {};
        {
            QuitOnSignals catcher;
            QVERIFY(catcher.isInstalled());
            QSignalSpy received(&catcher, &QuitOnSignals::received);
            for (const int number : { SIGTERM, SIGINT }) {
                // Drops the previous signal's entry, so that first() below belongs to the number
                // just raised.
                received.clear();
                // raise() returns only after the signal was handled. Under the default action the
                // test process would end here.
                QCOMPARE(::raise(number), 0);
                QVERIFY(received.wait(5000));
                QCOMPARE(received.first().first().toInt(), number);
            }
        }
        // With a null new action sigaction() only reads the present one into `before`, changing
        // nothing.
        QCOMPARE(::sigaction(SIGTERM, nullptr, &before), 0);
        QVERIFY(before.sa_handler == SIG_DFL);
    }

    // No built program or library asks the loader to search an empty or relative folder (an empty
    // entry means the folder the program is started from).
    void librarySearchPathsAreAbsolute()
    {
        int checked = 0;
        for (const QString& folder : { QStringLiteral(VESKLY_BIN_DIR), QStringLiteral(VESKLY_LIB_DIR) }) {
            // Skipping links keeps a library from being checked again under each of its version
            // names. Subfolders aren't entered.
            QDirIterator files(folder, QDir::Files | QDir::NoSymLinks);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile file(path);
                // Only files that begin with the four ELF bytes are examined. The literal is split
                // because the E would otherwise be read as a further hex digit of \x7f.
                if (!file.open(QIODevice::ReadOnly)
                    || file.read(4)
                        != QByteArray("\x7f"
                                      "ELF"))
                    continue;
                QProcess readelf;
                readelf.start(QStringLiteral("readelf"), { QStringLiteral("-d"), path });
                QVERIFY(readelf.waitForFinished(30000));
                const QString dynamic = QString::fromLocal8Bit(readelf.readAllStandardOutput());
                // Takes the list between the brackets: from "(RUNPATH) Library runpath:
                // [$ORIGIN/../lib:/opt/x]" it captures "$ORIGIN/../lib:/opt/x".
                static const QRegularExpression entry(QStringLiteral("\\((?:RUNPATH|RPATH)\\).*\\[(.*)\\]"));
                auto found = entry.globalMatch(dynamic);
                while (found.hasNext()) {
                    const QString list = found.next().captured(1);
                    // split() keeps empty parts, and the check needs them: "/usr/lib:" gives
                    // "/usr/lib" and an empty entry, which fails.
                    for (const QString& dir : list.split(QLatin1Char(':'))) {
                        QVERIFY2(dir.startsWith(QLatin1Char('/')) || dir.startsWith(QLatin1String("$ORIGIN")),
                            qPrintable(path + QStringLiteral(": [") + list + QLatin1Char(']')));
                    }
                }
                ++checked;
            }
        }
        // Guards against passing with nothing examined, for instance when the folders hold no
        // binaries. Files without a search path count too.
        QVERIFY2(checked > 3, "the program, App and its libraries are checked");
    }

    // App loads none of the web engine's libraries, the largest the program has: they come with the
    // library that App loads once the shelf is drawn.
    void appLeavesTheWebEngineToItsOwnLibrary()
    {
        // Reads the process's own mappings afresh at each call, so it sees what was loaded in
        // between.
        const auto mapped = [](const QString& name) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && QString::fromLatin1(maps.readAll()).contains(name);
        };
        const QString webEngine = QStringLiteral("libQt6WebEngineCore");
        // The starting point: were the engine already loaded here, the check after App's load
        // could not tell who brought it in.
        QVERIFY(!mapped(webEngine));
        QLibrary app(QStringLiteral(VESKLY_LIB_DIR "/libApp.so"));
        QVERIFY2(app.load(), qPrintable(app.errorString()));
        QVERIFY2(!mapped(webEngine), "App brought the web engine in");

        QLibrary web(QStringLiteral(VESKLY_LIB_DIR "/libReaderWebEngine.so"));
        // resolve() loads the library if needed before it looks up the symbol. The check after it
        // also proves that the searched name is the right one, so the earlier absences mean
        // something.
        QVERIFY2(web.resolve("veskly_reader_web_engine"), qPrintable(web.errorString()));
        QVERIFY(mapped(webEngine));
    }
};

// The runner's own application object, as the program has it.
int main(int argc, char** argv)
{
    // Has to exist before the tests run, since they create widgets.
    RunnerApplication app(argc, argv);
    RunnerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RunnerTest.moc"
