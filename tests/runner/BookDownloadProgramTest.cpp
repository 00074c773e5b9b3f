#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "reader/support/LibraryFixtures.h"
#include "support/EpubBuilder.h"
#include "support/RealProgram.h"
#include "account/cloud/transport/WebDavBackend.h"
#include "account/services/SharedPrefsCredentialStore.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BooksStorage.h"
#include "support/TestSupport.h"
#include "support/WebDavServer.h"

using namespace veskly;
using namespace veskly::test;

namespace {

const QString kCredentialKey = QStringLiteral("orvell_account_cloud_credential_1023");
const QString kBookId = QStringLiteral("1700000000077");
const QString kTitle = QStringLiteral("夜航船");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// A book whose file lives only on the WebDAV drive: the shelf shows it as not downloaded, a click
// on it fetches the file (checked against its hash) and opens the reader.
class BookDownloadProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };

    // For looking at by eye: the screen now, into VESKLY_DOWNLOAD_SHOTS when it names a folder.
    static void shot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("VESKLY_DOWNLOAD_SHOTS");
        if (!dir.isEmpty())
            RealProgram::grabScreen().save(
                QStringLiteral("%1/%2-%3.png")
                    .arg(dir, name, qEnvironmentVariable("VESKLY_DOWNLOAD_SHOTS_THEME", QStringLiteral("light"))));
    }

    // The settings hub's "AI Agent 接入" tab, with the drive set: its prompt, copy and push.
    void agentPageShots()
    {
        app.click({ QStringLiteral("back"), QStringLiteral("desktopReaderTopBar") });
        app.waitForShown({ QStringLiteral("LibraryScreen") });
        app.key(QStringLiteral("ctrl+comma"));
        app.click(QStringLiteral("HubTabAgent"));
        // The prompt comes once the credential is read.
        app.waitForShown({ QStringLiteral("AgentAccessScreen") });
        shot(QStringLiteral("agent-page"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(app.storeReturningUser()); }

    void cloudOnlyBookDownloadsOnOpen()
    {
        WebDavServer server(WebDavServer::Kind::Apache);

        // The book's file, a few MB with its cover, put on the drive under its content hash only, as
        // another installation backs it up.
        QTemporaryDir scratch;
        const QString epub = scratch.filePath(QStringLiteral("book.epub"));
        QVERIFY(writeEpub(epub, kTitle, QStringLiteral("张岱"), sampleJpeg(2400, 3400)));
        const QByteArray bytes = readAll(epub);
        const QString hash = sha(bytes);
        const Json credential { { "type", "webdav" }, { "serverUrl", (server.baseUrl()).toStdString() },
            { "username", server.user().toStdString() }, { "password", server.password().toStdString() } };
        {
            WebDavBackend drive;
            await(drive.init(CloudCredential::fromJson(credential), QStringLiteral("/QxReader")));
            await(drive.uploadFile(epub, QStringLiteral("files/") + hash + QStringLiteral(".epub")), 60000);
            drive.dispose();
        }

        // The library holds the book's record, the sync state its backup, the account the drive.
        PreferenceStore prefs(app.preferencesPath());
        Book book;
        book.id = kBookId;
        book.title = kTitle;
        book.author = QStringLiteral("张岱");
        book.filePath = app.dataDir() + QStringLiteral("/books/") + kBookId + QStringLiteral(".epub");
        book.addedAt = QDateTime::currentDateTime();
        QVERIFY(await(
            prefs.setString(BooksStorage::prefsKey, QString::fromStdString(Json::array({ book.toJson() }).dump()))));
        const QString theme = qEnvironmentVariable("VESKLY_DOWNLOAD_SHOTS_THEME");
        if (!theme.isEmpty())
            QVERIFY(await(prefs.setString(
                QStringLiteral("reader_vesk.global_settings"), QStringLiteral("{\"themeMode\":\"%1\"}").arg(theme))));
        SharedPrefsCredentialStore store(&prefs);
        await(store.write(kCredentialKey, QString::fromStdString(credential.dump())));
        QVERIFY(prefs.flush());
        const Json state { { "books",
            { { kBookId.toStdString(),
                { { "etag", nullptr }, { "status", "synced" }, { "rev", 1 }, { "updatedAt", "" }, { "removed", false },
                    { "fileSha256", hash.toStdString() }, { "fileSize", bytes.size() } } } } } };
        QFile stateFile(app.supportDir() + QStringLiteral("/sync-state.json"));
        QVERIFY(stateFile.open(QIODevice::WriteOnly));
        stateFile.write(QByteArray::fromStdString(state.dump()));
        stateFile.close();

        QVERIFY(!app.startShown().isEmpty());
        QVERIFY2(app.waitForLog([](const Json& e) { return isShelfShowing(e, 1); }), "the shelf never showed the book");
        const QString local = app.dataDir() + QStringLiteral("/books/") + kBookId + QStringLiteral(".epub");
        QVERIFY(!QFile::exists(local));
        if (!qEnvironmentVariableIsEmpty("VESKLY_DOWNLOAD_SHOTS")) {
            app.waitForClickable(shelfBook(kTitle));
            shot(QStringLiteral("shelf-not-downloaded"));
        }

        // A click on the book: the file arrives whole, then the reader shows its first page.
        const qsizetype before = app.log().size();
        QVERIFY(app.click(shelfBook(kTitle)));
        shot(QStringLiteral("shelf-downloading"));
        const auto downloaded = app.waitForLog(
            [](const Json& e) {
                return isBehavior(e, "book_file_download") && e.contains("input")
                    && str(e["input"], "bookId") == kBookId;
            },
            before, 60000);
        QVERIFY2(downloaded, "the file was never downloaded");
        QCOMPARE(sha(readAll(local)), hash);
        QVERIFY2(app.waitForLog(isFirstPage, before, 60000), "the reader did not open the downloaded book");
        QCOMPARE(QDir(app.dataDir() + QStringLiteral("/books")).entryList(QDir::Files),
            QStringList { kBookId + QStringLiteral(".epub") }); // no partial file left beside it
        if (!qEnvironmentVariableIsEmpty("VESKLY_DOWNLOAD_SHOTS"))
            agentPageShots();
        app.kill9();
    }
};

QTEST_MAIN(BookDownloadProgramTest)
#include "BookDownloadProgramTest.moc"
