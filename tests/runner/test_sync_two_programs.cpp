/*
 * Lets two copies of the built program sync through one local WebDAV server and checks that books
 * and reading places travel between them. Installation writes a ready-made home, starts the
 * program in it and reads back its preferences, log and history from disk, so prepare has to come
 * before start. The test acts on the windows through xdotool and waits on files: the server's
 * folder for what was uploaded, the preferences for what was pulled. Both programs share one
 * display, so the focus decides which of them gets the keys. Each slot builds its own server and
 * homes.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "account/services/SharedPrefsCredentialStore.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/features/agent/sync/SyncSessionLog.h"
#include "reader/features/library/Book.h"
#include "reader/features/library/BooksStorage.h"
#include "support/TestSupport.h"
#include "support/FaultProxy.h"
#include "support/WebDavServer.h"

using namespace veskly;

namespace {

const QString kCredentialKey = QStringLiteral("orvell_account_cloud_credential_1023");

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One installation: a home of its own, with consent given, one book and the drive credential
// cached as the account layer keeps it.
struct Installation {
    // Declared before program, so it is destroyed after it: QProcess ends its child first, and
    // only then is the folder removed.
    QTemporaryDir home;
    QProcess program;

    // Has to agree with the XDG_DATA_HOME that start sets, or the program would not find what
    // prepare wrote.
    QString dataDir() const { return home.filePath(QStringLiteral(".local/share/veskly")); }

    // Writes into the home what a returning user would have there. Without bookFile there is only
    // the book's record, its path pointing at a file prepare does not create; with it the EPUB is
    // copied in and marked as the active book, so the program opens it at start without a click.
    void prepare(const QString& bookId, const QString& title, const Json& credential, const QString& bookFile = {})
    {
        QVERIFY(QDir().mkpath(dataDir()));
        PreferenceStore prefs(dataDir() + QStringLiteral("/preferences.json"));
        QVERIFY(test::await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
        // The changelog of this version counts as shown: no sheet over the window.
        QVERIFY(test::await(
            prefs.setInt(QStringLiteral("ovk_changelog_last_version_code"), PackageInfo::buildNumber().toInt())));
        // When unset, the settings key is not written at all. The value goes into the JSON as it
        // is, so it has to be a plain word such as light.
        const QString theme = qEnvironmentVariable("VESKLY_SYNC_SHOTS_THEME");
        if (!theme.isEmpty())
            QVERIFY(test::await(prefs.setString(
                QStringLiteral("reader_vesk.global_settings"), QStringLiteral("{\"themeMode\":\"%1\"}").arg(theme))));
        Book book;
        book.id = bookId;
        book.title = title;
        book.author = QStringLiteral("作者");
        book.filePath = dataDir() + QStringLiteral("/books/") + bookId + QStringLiteral(".epub");
        book.addedAt = QDateTime::currentDateTime();
        if (!bookFile.isEmpty()) {
            // The book's file where the program keeps it, and the book open again at start.
            const QString books = dataDir() + QStringLiteral("/VeskBook/books/");
            QVERIFY(QDir().mkpath(books));
            QVERIFY(QFile::copy(bookFile, books + bookId + QStringLiteral(".epub")));
            book.filePath = books + bookId + QStringLiteral(".epub");
            QVERIFY(test::await(prefs.setString(QStringLiteral("reader_vesk.active_reading_book_id"), bookId)));
        }
        // The list is stored as JSON text inside a string value; bookIds and book undo this with a
        // second parse.
        Json list = Json::array({ book.toJson() });
        QVERIFY(test::await(prefs.setString(BooksStorage::prefsKey, QString::fromStdString(list.dump()))));
        SharedPrefsCredentialStore store(&prefs);
        test::await(store.write(kCredentialKey, QString::fromStdString(credential.dump())));
        // The program is another process and sees just the file, so everything has to be on disk
        // before start.
        QVERIFY(prefs.flush());
    }

    void start()
    {
        // Begins with the test's own environment, so the display and the search path carry over,
        // and then moves the folders the two programs could share into this home.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        // Each installation is its own user here: its own temporary and runtime folders, so the
        // single-instance socket of one is not the other's.
        QDir().mkpath(home.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        const QString runtime = home.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        // The XDG rules ask for a runtime folder that only its owner can enter, hence mode 0700.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        program.setProcessEnvironment(env);
        program.setProgram(QStringLiteral(VESKLY_BIN));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        QVERIFY(program.waitForStarted(10000));
    }

    // Read afresh from disk at each call. A missing or unreadable file counts as an empty object,
    // so callers can search it at once and a poll simply tries again.
    Json preferences() const
    {
        QFile file(dataDir() + QStringLiteral("/preferences.json"));
        if (!file.open(QIODevice::ReadOnly))
            return Json::object();
        const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
        return json.is_object() ? json : Json::object();
    }
    QStringList bookIds() const
    {
        QStringList ids;
        const Json prefs = preferences();
        const auto it = prefs.find(BooksStorage::prefsKey.toStdString());
        if (it == prefs.end() || !it->is_string())
            return ids;
        const Json list = Json::parse(it->get<std::string>(), nullptr, false);
        if (list.is_array()) {
            for (const Json& b : list)
                ids << QString::fromStdString(b.value("id", std::string()));
        }
        return ids;
    }
    // Every entry of this installation's log, oldest first.
    QList<Json> log() const
    {
        QList<Json> entries;
        const QDir dir(dataDir() + QStringLiteral("/logs"));
        for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                const Json entry = Json::parse(line.toStdString(), nullptr, false);
                if (entry.is_object())
                    entries << entry;
            }
        }
        return entries;
    }
    // Compares the start of the message only, as messages such as "first page:" go on with details
    // that change.
    bool logged(const QString& tag, const QString& messageStart) const
    {
        for (const Json& e : log())
            if (QString::fromStdString(e.value("tag", std::string())) == tag
                && QString::fromStdString(e.value("message", std::string())).startsWith(messageStart))
                return true;
        return false;
    }
    // Returns a copy, as the parsed list ends with the call. nullopt means the book is not stored
    // yet or the preferences could not be read.
    std::optional<Json> book(const QString& id) const
    {
        const Json prefs = preferences();
        const auto it = prefs.find(BooksStorage::prefsKey.toStdString());
        if (it == prefs.end() || !it->is_string())
            return std::nullopt;
        const Json list = Json::parse(it->get<std::string>(), nullptr, false);
        if (list.is_array())
            for (const Json& b : list)
                if (QString::fromStdString(b.value("id", std::string())) == id)
                    return b;
        return std::nullopt;
    }
    // Searched by process id, since two copies of the program can be on the display at once. Empty
    // while no window is visible.
    QString window() const
    {
        return run(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(program.processId()) })
            .section(QLatin1Char('\n'), 0, 0);
    }

    // The triggers of this installation's sync history, newest first, failed runs marked "!".
    QStringList history() const
    {
        QStringList out;
        const Json prefs = preferences();
        const auto it = prefs.find(SyncSessionLog::prefsKey.toStdString());
        if (it == prefs.end() || !it->is_string())
            return out;
        const Json list = Json::parse(it->get<std::string>(), nullptr, false);
        if (list.is_array()) {
            for (const Json& e : list)
                out << QString::fromStdString(e.value("trigger", std::string())) + (e.value("ok", false) ? "" : "!");
        }
        return out;
    }
};

// Raises the window and gives it the keyboard; the display has no window manager to do it.
void focus(const QString& window)
{
    run(QStringLiteral("xdotool"), { QStringLiteral("windowraise"), window });
    // --sync waits until the focus has really moved; without it, keys sent next could still reach
    // the other program's window.
    run(QStringLiteral("xdotool"), { QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
}

} // namespace

class SyncTwoProgramsTest : public QObject {
    Q_OBJECT

    // For looking at the sync views by eye: the window as it is, the settings row, the history
    // page, and the same after a failed run. Taken only when VESKLY_SYNC_SHOTS names a folder.
    void takeShots(const QString& dir, const QString& window, test::FaultProxy& proxy)
    {
        const QString theme = qEnvironmentVariable("VESKLY_SYNC_SHOTS_THEME", QStringLiteral("light"));
        const auto shot = [&](const QString& name) {
            test::waitUntil([] { return false; }, 1200);
            QProcess::execute(QStringLiteral("bash"),
                { QStringLiteral("-c"),
                    QStringLiteral("xwd -root -silent | convert xwd:- '%1/%2-%3.png'").arg(dir, name, theme) });
        };
        const auto key = [&](const QString& keys) {
            focus(window);
            run(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
        };
        // Takes a point as "x,y": 640,322 becomes x 640 and y 322, counted from the window's
        // corner. Without a point it does nothing, so the next picture shows the view unchanged.
        const auto click = [&](const QString& at) {
            if (at.isEmpty())
                return;
            run(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("--window"), window, at.section(',', 0, 0),
                    at.section(',', 1, 1), QStringLiteral("click"), QStringLiteral("1") });
        };
        shot(QStringLiteral("1-shelf-ready"));
        key(QStringLiteral("ctrl+comma"));
        shot(QStringLiteral("2-settings-tile"));
        click(qEnvironmentVariable("VESKLY_SYNC_SHOTS_TILE"));
        shot(QStringLiteral("3-history"));
        key(QStringLiteral("Escape"));
        // From here the proxy answers with status 500, so the sync asked for by ctrl+r fails and
        // the failure views can be seen. clearFaults at the end lets requests through again.
        test::FaultProxy::Rule failing;
        failing.fault = test::FaultProxy::Fault::Status;
        failing.status = 500;
        failing.times = 1000;
        proxy.inject(failing);
        key(QStringLiteral("ctrl+r"));
        test::waitUntil([] { return false; }, 300);
        shot(QStringLiteral("4-shelf-failed"));
        key(QStringLiteral("ctrl+comma"));
        click(qEnvironmentVariable("VESKLY_SYNC_SHOTS_TILE"));
        shot(QStringLiteral("5-history-failed"));
        proxy.clearFaults();
    }

private Q_SLOTS:
    void booksMeetThroughOneFolder();
    void progressReadElsewhereIsOffered();
};

// A goes first, so its book is on the drive when B starts and B can pull it in its opening sync. A
// may by then have synced without B's book, so it needs another run, which ctrl+r asks for.
void SyncTwoProgramsTest::booksMeetThroughOneFolder()
{
    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    test::FaultProxy proxy(server.origin());
    // Both programs get the proxy's address with the server's path, so their requests pass through
    // the proxy, where takeShots can make them fail.
    const Json credential { { "type", "webdav" }, { "serverUrl", (proxy.baseUrl() + server.basePath()).toStdString() },
        { "username", server.user().toStdString() }, { "password", server.password().toStdString() } };
    const QString folder = server.dataDir() + QStringLiteral("/QxReader/books/");
    const QString bookA = QStringLiteral("1700000000011");
    const QString bookB = QStringLiteral("1700000000022");

    // Declared after the server and the proxy, so on an early return the programs are ended while
    // those two still exist.
    Installation a;
    Installation b;
    a.prepare(bookA, QStringLiteral("甲的书"), credential);
    b.prepare(bookB, QStringLiteral("乙的书"), credential);

    // Each restores the credential at start and uploads what it has; B also finds A's book.
    a.start();
    QVERIFY2(test::waitUntil([&] { return QFile::exists(folder + bookA + QStringLiteral(".json")); }, 90000),
        "A's book never reached the drive");
    b.start();
    QVERIFY2(test::waitUntil([&] { return QFile::exists(folder + bookB + QStringLiteral(".json")); }, 90000),
        "B's book never reached the drive");
    QVERIFY2(test::waitUntil([&] { return b.bookIds().contains(bookA); }, 60000), qPrintable(b.bookIds().join(',')));

    // A asks for a sync with Ctrl+R in its window and gets B's book.
    QString window;
    QVERIFY(test::waitUntil(
        [&] {
            window = run(QStringLiteral("xdotool"),
                { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(a.program.processId()) })
                         .section(QLatin1Char('\n'), 0, 0);
            return !window.isEmpty();
        },
        30000));
    focus(window);
    run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+r") });
    // Kept in a variable rather than checked at once: a failed QVERIFY2 leaves the function, and
    // the debug picture has to be taken before that.
    const bool pulled = test::waitUntil([&] { return a.bookIds().contains(bookB); }, 60000);
    if (!pulled && !qEnvironmentVariableIsEmpty("VESKLY_SYNC_SHOTS"))
        QProcess::execute(QStringLiteral("bash"),
            { QStringLiteral("-c"),
                QStringLiteral("xwd -root -silent | convert xwd:- '%1/debug.png'")
                    .arg(qEnvironmentVariable("VESKLY_SYNC_SHOTS")) });
    QVERIFY2(pulled,
        qPrintable(
            a.bookIds().join(QLatin1Char(',')) + QStringLiteral(" history ") + a.history().join(QLatin1Char(','))));
    // The start's run and at least one more (the one asked for, or the window focus's before it).
    QVERIFY2(a.history().contains(QStringLiteral("凭据生效")), qPrintable(a.history().join(',')));
    QVERIFY2(a.history().size() > 3, qPrintable(a.history().join(',')));
    // One failed run on either side fails the test, even when both books arrived in the end.
    for (const QString& trigger : a.history() + b.history())
        QVERIFY2(!trigger.endsWith(QLatin1Char('!')), qPrintable(trigger));

    // Comes after the history checks, because takeShots makes syncs fail on purpose and could
    // leave failed runs in A's history.
    const QString shots = qEnvironmentVariable("VESKLY_SYNC_SHOTS");
    if (!shots.isEmpty())
        takeShots(shots, window, proxy);

    a.program.kill();
    b.program.kill();
    a.program.waitForFinished(5000);
    b.program.waitForFinished(5000);
}

// One book read on two installations: B reads on and leaves the book; A, still reading where it
// was, offers B's place in its banner once its window has the focus again, and "跳转过去" takes it
// there.
void SyncTwoProgramsTest::progressReadElsewhereIsOffered()
{
    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    const Json credential { { "type", "webdav" }, { "serverUrl", server.baseUrl().toStdString() },
        { "username", server.user().toStdString() }, { "password", server.password().toStdString() } };
    const QString starter
        = qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets/books/caigentan.epub");
    QVERIFY2(QFile::exists(starter), qPrintable(starter));
    const QString bookId = QStringLiteral("1700000000033");
    // Both installations hold the book under the same id, so they share this one record and a
    // place can pass from one to the other.
    const QString record = server.dataDir() + QStringLiteral("/QxReader/books/") + bookId + QStringLiteral(".json");

    Installation a;
    Installation b;
    a.prepare(bookId, QStringLiteral("菜根谭"), credential, starter);
    b.prepare(bookId, QStringLiteral("菜根谭"), credential, starter);

    // A opens the book it was reading and puts the book on the drive.
    a.start();
    QVERIFY2(
        test::waitUntil([&] { return a.logged(QStringLiteral("ReaderKernel"), QStringLiteral("first page:")); }, 90000),
        "A did not open the book");
    QVERIFY2(test::waitUntil([&] { return QFile::exists(record); }, 90000), "A's book never reached the drive");
    // Started after A's upload has been seen, so the time counted here is never longer than the
    // time since that upload; 31 s on it cover the 30 s pause.
    QElapsedTimer sinceA;
    sinceA.start();

    // B opens it too, reads ten pages on and leaves it: its place goes to the drive.
    b.start();
    QVERIFY2(
        test::waitUntil([&] { return b.logged(QStringLiteral("ReaderKernel"), QStringLiteral("first page:")); }, 90000),
        "B did not open the book");
    QString windowB;
    QVERIFY(test::waitUntil([&] { return !(windowB = b.window()).isEmpty(); }, 30000));
    focus(windowB);
    for (int i = 0; i < 10; ++i)
        run(QStringLiteral("xdotool"),
            { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("Right") });
    QVERIFY(test::waitUntil(
        [&] {
            const auto book = b.book(bookId);
            return book && book->value("lastPercentage", 0.0) > 0.02;
        },
        30000));
    run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") });
    // The wait above has just found the book, so the optional can be dereferenced. This string is
    // what the drive's record and A's own place are compared with.
    const QString placeB = QString::fromStdString(b.book(bookId)->value("lastCfi", std::string()));
    QVERIFY(placeB.startsWith(QLatin1String("epubcfi(")));
    QVERIFY2(test::waitUntil(
                 [&] {
                     // Searches the raw bytes, so it does not matter in which field the place
                     // stands; it only has to be stored without escaping.
                     QFile f(record);
                     return f.open(QIODevice::ReadOnly) && f.readAll().contains(placeB.toUtf8());
                 },
                 90000),
        "B's place never reached the drive");

    // A's window gets the focus back (its sync on focus waits 30 s after the last one): it pulls B's
    // place and offers it.
    QVERIFY(test::waitUntil([&] { return sinceA.elapsed() > 31000; }, 60000));
    const QString windowA = a.window();
    focus(windowA);
    QVERIFY2(test::waitUntil(
                 [&] { return a.logged(QStringLiteral("Reader"), QStringLiteral("remote progress offered:")); }, 90000),
        qPrintable(a.history().join(',')));

    // "跳转过去": the accent-coloured words at the right of the banner over the top of the page.
    const QString shell
        = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowA });
    // xdotool prints X=320, Y=130, WIDTH=1280 and the like, one per line. moveLeft and moveTop
    // keep the size, setWidth and setHeight keep the corner, so the order of the lines does not
    // matter; other keys are ignored.
    QRect frame;
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X"))
            frame.moveLeft(value);
        else if (key == QLatin1String("Y"))
            frame.moveTop(value);
        else if (key == QLatin1String("WIDTH"))
            frame.setWidth(value);
        else if (key == QLatin1String("HEIGHT"))
            frame.setHeight(value);
    }
    std::optional<QPoint> jump;
    QVERIFY2(
        test::waitUntil(
            [&] {
                // The root window is grabbed whole, so pixels have the same coordinates as frame
                // and as the later click.
                const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                int right = -1;
                int ySum = 0;
                int n = 0;
                // Rows 44 to 109 below the window's top: with the window at y 130 these are screen
                // rows 174 to 239, where the banner is looked for.
                for (int y = frame.top() + 44; y < frame.top() + 110; ++y)
                    for (int x = frame.left(); x < frame.right(); ++x) {
                        const QRgb p = screen.pixel(x, y);
                        // Sums the distances from 188, 81, 59. The pixel 192, 88, 64 gives 4 + 7 +
                        // 5 = 16 and counts; a glyph edge half mixed with white, 221, 168, 157,
                        // gives 33 + 87 + 98 = 218 and does not.
                        if (std::abs(qRed(p) - 0xBC) + std::abs(qGreen(p) - 0x51) + std::abs(qBlue(p) - 0x3B) < 40) {
                            right = std::max(right, x);
                            ySum += y;
                            ++n;
                        }
                    }
                if (n < 20)
                    return false;
                // 24 left of the rightmost match and at the mean row, so inside the words and not
                // at their edge: right = 1500 and a mean row of 200 give 1476, 200.
                jump = QPoint(right - 24, ySum / n);
                return true;
            },
            20000),
        "no banner on A's page");
    // No --window here, since jump is in screen coordinates. --sync has the pointer arrive before
    // the click.
    run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(jump->x()), QString::number(jump->y()),
            QStringLiteral("click"), QStringLiteral("1") });
    QVERIFY2(test::waitUntil(
                 [&] {
                     const auto book = a.book(bookId);
                     return book && QString::fromStdString(book->value("lastCfi", std::string())) == placeB;
                 },
                 30000),
        "A did not go to B's place");

    a.program.kill();
    b.program.kill();
    a.program.waitForFinished(5000);
    b.program.waitForFinished(5000);
}

// A GUI application is needed, as the test grabs the screen itself.
QTEST_MAIN(SyncTwoProgramsTest)
#include "test_sync_two_programs.moc"
