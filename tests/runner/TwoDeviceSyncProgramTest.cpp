#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support/RealProgram.h"
#include "account/services/SharedPrefsCredentialStore.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/data/Book.h"
#include "reader/data/BooksStorage.h"
#include "reader/features/agent/sync/SyncSessionLog.h"
#include "support/FaultProxy.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

using namespace veskly;

namespace {

const QString kCredentialKey = QStringLiteral("orvell_account_cloud_credential_1023");

// One installation: a home of its own, with consent given, one book and the drive credential
// cached as the account layer keeps it.
struct Installation {
    QTemporaryDir home;
    test::RealProgram program { QStringLiteral(VESKLY_BIN) };

    Installation() { program.useOwnHome(home.path()); }

    QString dataDir() const { return program.supportDir(); }

    void prepare(const QString& bookId, const QString& title, const Json& credential, const QString& bookFile = {})
    {
        QVERIFY(program.storeReturningUser());
        PreferenceStore prefs(program.preferencesPath());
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
        Json list = Json::array({ book.toJson() });
        QVERIFY(test::await(prefs.setString(BooksStorage::prefsKey, QString::fromStdString(list.dump()))));
        SharedPrefsCredentialStore store(&prefs);
        test::await(store.write(kCredentialKey, QString::fromStdString(credential.dump())));
        QVERIFY(prefs.flush());
    }

    Json preferences() const { return program.preferences(); }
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

} // namespace

class TwoDeviceSyncProgramTest : public QObject {
    Q_OBJECT

    // For looking at the sync views by eye: the window as it is, the settings row, the history
    // page, and the same after a failed run. Taken only when VESKLY_SYNC_SHOTS names a folder;
    // VESKLY_SYNC_SHOTS_TILE names the row that opens the history.
    void takeShots(const QString& dir, const test::RealProgram& app, test::FaultProxy& proxy)
    {
        const QString theme = qEnvironmentVariable("VESKLY_SYNC_SHOTS_THEME", QStringLiteral("light"));
        const QString tile = qEnvironmentVariable("VESKLY_SYNC_SHOTS_TILE", QStringLiteral("SyncStatusTile"));
        const auto shot = [&](const QString& name) {
            test::RealProgram::grabScreen().save(QStringLiteral("%1/%2-%3.png").arg(dir, name, theme));
        };
        shot(QStringLiteral("1-shelf-ready"));
        app.key(QStringLiteral("ctrl+comma"));
        app.waitForClickable({ tile });
        shot(QStringLiteral("2-settings-tile"));
        app.click(tile);
        app.waitForShown({ QStringLiteral("SyncHistoryPage") });
        shot(QStringLiteral("3-history"));
        app.key(QStringLiteral("Escape"));
        test::FaultProxy::Rule failing;
        failing.fault = test::FaultProxy::Fault::Status;
        failing.status = 500;
        failing.times = 1000;
        proxy.inject(failing);
        const qsizetype runs = app.log().size();
        app.key(QStringLiteral("ctrl+r"));
        app.waitForLog([](const Json& e) { return test::str(e, "level") == QLatin1String("error"); }, runs, 30000);
        shot(QStringLiteral("4-shelf-failed"));
        app.key(QStringLiteral("ctrl+comma"));
        app.click(tile);
        app.waitForShown({ QStringLiteral("SyncHistoryPage") });
        shot(QStringLiteral("5-history-failed"));
        proxy.clearFaults();
    }

private Q_SLOTS:
    void booksMeetThroughOneFolder();
    void progressReadElsewhereIsOffered();
};

void TwoDeviceSyncProgramTest::booksMeetThroughOneFolder()
{
    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    test::FaultProxy proxy(server.origin());
    const Json credential { { "type", "webdav" }, { "serverUrl", (proxy.baseUrl() + server.basePath()).toStdString() },
        { "username", server.user().toStdString() }, { "password", server.password().toStdString() } };
    const QString folder = server.dataDir() + QStringLiteral("/QxReader/books/");
    const QString bookA = QStringLiteral("1700000000011");
    const QString bookB = QStringLiteral("1700000000022");

    Installation a;
    Installation b;
    a.prepare(bookA, QStringLiteral("甲的书"), credential);
    b.prepare(bookB, QStringLiteral("乙的书"), credential);

    // Each restores the credential at start and uploads what it has; B also finds A's book.
    a.program.start();
    QVERIFY2(test::waitUntil([&] { return QFile::exists(folder + bookA + QStringLiteral(".json")); }, 90000),
        "A's book never reached the drive");
    b.program.start();
    QVERIFY2(test::waitUntil([&] { return QFile::exists(folder + bookB + QStringLiteral(".json")); }, 90000),
        "B's book never reached the drive");
    QVERIFY2(test::waitUntil([&] { return b.bookIds().contains(bookA); }, 60000), qPrintable(b.bookIds().join(',')));

    // A asks for a sync with Ctrl+R in its window and gets B's book.
    QVERIFY(a.program.focusMainWindow());
    a.program.key(QStringLiteral("ctrl+r"));
    const bool pulled = test::waitUntil([&] { return a.bookIds().contains(bookB); }, 60000);
    QVERIFY2(pulled,
        qPrintable(
            a.bookIds().join(QLatin1Char(',')) + QStringLiteral(" history ") + a.history().join(QLatin1Char(','))));
    // The start's run and at least one more (the one asked for, or the window focus's before it). A
    // run writes its history once it is done, after the books it brought in.
    QVERIFY2(test::waitUntil([&] { return a.history().size() > 3; }, 30000), qPrintable(a.history().join(',')));
    QVERIFY2(a.history().contains(QStringLiteral("凭据生效")), qPrintable(a.history().join(',')));
    for (const QString& trigger : a.history() + b.history())
        QVERIFY2(!trigger.endsWith(QLatin1Char('!')), qPrintable(trigger));

    const QString shots = qEnvironmentVariable("VESKLY_SYNC_SHOTS");
    if (!shots.isEmpty())
        takeShots(shots, a.program, proxy);

    a.program.kill9();
    b.program.kill9();
}

// One book read on two installations: B reads on and leaves the book; A, still reading where it
// was, offers B's place in its banner once its window has the focus again, and "跳转过去" takes it
// there.
void TwoDeviceSyncProgramTest::progressReadElsewhereIsOffered()
{
    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    const Json credential { { "type", "webdav" }, { "serverUrl", server.baseUrl().toStdString() },
        { "username", server.user().toStdString() }, { "password", server.password().toStdString() } };
    const QString starter
        = qEnvironmentVariable("VESKLY_BINARY_DIR") + QStringLiteral("/bin/assets/books/caigentan.epub");
    QVERIFY2(QFile::exists(starter), qPrintable(starter));
    const QString bookId = QStringLiteral("1700000000033");
    const QString record = server.dataDir() + QStringLiteral("/QxReader/books/") + bookId + QStringLiteral(".json");

    Installation a;
    Installation b;
    a.prepare(bookId, test::kCaigentan, credential, starter);
    b.prepare(bookId, test::kCaigentan, credential, starter);

    // A opens the book it was reading and puts the book on the drive.
    QVERIFY(!a.program.startShown().isEmpty());
    QVERIFY2(a.program.waitForLog(test::isFirstPage, 0, 90000), "A did not open the book");
    QVERIFY2(test::waitUntil([&] { return QFile::exists(record); }, 90000), "A's book never reached the drive");

    // B opens it too, reads ten pages on and leaves it: its place goes to the drive.
    QVERIFY(!b.program.startShown().isEmpty());
    QVERIFY2(b.program.waitForLog(test::isFirstPage, 0, 90000), "B did not open the book");
    QVERIFY(b.program.focusMainWindow());
    for (int i = 0; i < 10; ++i) {
        const qsizetype from = b.program.log().size();
        b.program.key(QStringLiteral("Right"));
        QVERIFY2(b.program.waitForLog(test::isLocation, from, 20000), "no page turn on B after the Right key");
    }
    QVERIFY(test::waitUntil(
        [&] {
            const auto book = b.book(bookId);
            return book && book->value("lastPercentage", 0.0) > 0.02;
        },
        30000));
    b.program.key(QStringLiteral("Escape"));
    QVERIFY(test::waitUntil([&] { return !b.program.activeReadingBookId(); }, 20000));
    const QString placeB = QString::fromStdString(b.book(bookId)->value("lastCfi", std::string()));
    QVERIFY(placeB.startsWith(QLatin1String("epubcfi(")));
    QVERIFY2(test::waitUntil(
                 [&] {
                     QFile f(record);
                     return f.open(QIODevice::ReadOnly) && f.readAll().contains(placeB.toUtf8());
                 },
                 90000),
        "B's place never reached the drive");

    // A's window gets the focus back: its sync on focus pulls B's place and offers it. That sync
    // runs at most once in a while, so the focus goes to B and back to A until one has run.
    const auto offered = [&] {
        return a.program.countLog([](const Json& e) {
            return test::str(e, "tag") == QLatin1String("Reader")
                && test::str(e, "message").startsWith(QLatin1String("remote progress offered:"));
        }) > 0;
    };
    QVERIFY2(test::waitUntil(
                 [&] {
                     if (offered())
                         return true;
                     b.program.focusMainWindow();
                     a.program.focusMainWindow();
                     return test::waitUntil(offered, 5000);
                 },
                 120000),
        qPrintable(a.history().join(',')));

    // "跳转过去" in the banner over A's page takes A to B's place, and the banner goes.
    QVERIFY(a.program.focusMainWindow());
    QVERIFY(a.program.click(QStringLiteral("remoteJump")));
    QVERIFY2(test::waitUntil(
                 [&] {
                     const auto book = a.book(bookId);
                     return book && QString::fromStdString(book->value("lastCfi", std::string())) == placeB;
                 },
                 30000),
        "A did not go to B's place");
    QVERIFY(a.program.waitForGone({ QStringLiteral("remoteJump") }, 20000));

    a.program.kill9();
    b.program.kill9();
}

QTEST_MAIN(TwoDeviceSyncProgramTest)
#include "TwoDeviceSyncProgramTest.moc"
