/*
 * Tests BookScannerService by playing the native side it talks to over a method channel. Before
 * each test, init installs a handler that records the call and answers from a table keyed by
 * method name. A test fills the table, builds a service on the shared messenger and checks how raw
 * answers turn into folders, file lists, paths or exceptions. One test builds the service without
 * that messenger, to see what it does when nothing answers.
 */
#include "platform/MethodChannel.h"
#include "reader/features/library/BookScannerService.h"

#include "support/TestSupport.h"

#include <QtTest>

using namespace veskly;
using veskly::test::await;

class BookScannerTest : public QObject {
    Q_OBJECT

private:
    BinaryMessenger m_messenger;
    // Answer for each method name; a method with no entry is answered as not implemented.
    QHash<QString, MethodResult> m_answers;
    // Calls in order of arrival, so a test can check the arguments that reached the native side.
    QList<MethodCall> m_calls;

private Q_SLOTS:
    // Qt Test runs this before every test and every data row, so answers and calls from one row do
    // not leak into the next.
    void init()
    {
        m_answers.clear();
        m_calls.clear();
        m_messenger.setHandler(QString::fromLatin1(BookScannerService::kChannel),
            [this](const MethodCall& call, const MethodReply& reply) {
                m_calls.append(call);
                reply(m_answers.value(call.method, MethodResult::notImplemented()));
            });
    }

    void withoutANativeSide()
    {
        const BookScannerService scanner; // nothing serves the channel here
        // With nobody to answer, lastFolder gives nothing and cancelScan ends quietly, whereas the
        // calls in the loop must throw.
        QCOMPARE(await(scanner.lastFolder()), std::nullopt);
        await(scanner.cancelScan());
        // The calls have different result types; wrapping each in a coroutine that drops its
        // result gives the loop a single type to work with.
        for (auto call : std::initializer_list<std::function<QCoro::Task<>()>> {
                 [&]() -> QCoro::Task<> { co_await scanner.pickFolder(); },
                 [&]() -> QCoro::Task<> {
                     // As a local of the coroutine, the string stays alive in its frame until the
                     // co_await is over.
                     const QString key = QStringLiteral("k");
                     co_await scanner.scanFolder(key);
                 },
                 [&]() -> QCoro::Task<> { co_await scanner.scanAllStorage(); },
                 [&]() -> QCoro::Task<> {
                     const QString uri = QStringLiteral("u");
                     co_await scanner.copyToCache(uri);
                 } }) {
            try {
                await(call());
                QFAIL("answered without a native side");
            } catch (const MethodChannelError& e) {
                // The error must say "not implemented", which tells a missing native side from one
                // that answered with a failure.
                QVERIFY(e.result().isNotImplemented());
            }
        }
        // No answer counts as permission not granted, and for the incoming files as none pending.
        QVERIFY(!scanner.hasFullScanPermission());
        QVERIFY(!await(scanner.requestFullScanPermission()));
        QVERIFY(await(IncomingFileService().takePendingFiles()).isEmpty());
    }

    void folderAnswers_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("key"); // null: no folder
        QTest::addColumn<QString>("name");
        QTest::newRow("folder") << QVariant(QVariantMap { { "key", "k1" }, { "name", "Download" } }) << "k1"
                                << "Download";
        // The number 5 is not turned into the text "5": the name becomes empty and the folder is
        // kept.
        QTest::newRow("name not text") << QVariant(QVariantMap { { "key", "k1" }, { "name", 5 } }) << "k1"
                                       << "";
        // An empty key means no folder at all, even though a name came with it.
        QTest::newRow("empty key") << QVariant(QVariantMap { { "key", "" }, { "name", "Download" } }) << QString()
                                   << "";
        QTest::newRow("nothing") << QVariant() << QString() << "";
    }

    void folderAnswers()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, key);
        QFETCH(QString, name);
        m_answers.insert(QStringLiteral("pickFolder"), MethodResult::success(answer));
        m_answers.insert(QStringLiteral("lastFolder"), MethodResult::success(answer));
        const BookScannerService scanner(&m_messenger);
        // pickFolder and lastFolder get the same raw answer and must read it alike.
        for (const auto& folder : { await(scanner.pickFolder()), await(scanner.lastFolder()) }) {
            QCOMPARE(folder.has_value(), !key.isNull());
            if (folder) {
                QCOMPARE(folder->key, key);
                QCOMPARE(folder->name, name);
            }
        }
    }

    void fileListAnswers()
    {
        // Four entries, one of them not a map. That one is dropped without failing the scan, and
        // the other three keep their order, so files[1] is "a.pdf.epub" and files[2] is
        // "notes.txt".
        m_answers.insert(QStringLiteral("scanFolder"),
            MethodResult::success(QVariantList {
                QVariantMap { { "name", "Novel.EPUB" }, { "size", 12.7 }, { "uri", "u1" }, { "dir", "/d" } },
                QStringLiteral("not a map"), QVariantMap { { "name", "a.pdf.epub" } },
                QVariantMap { { "name", "notes.txt" }, { "size", "12" } } }));
        const BookScannerService scanner(&m_messenger);
        const QList<ScannedEpub> files = await(scanner.scanFolder(QStringLiteral("k9")));
        QCOMPARE(m_calls.last().arguments.toMap().value(QStringLiteral("key")).toString(), QStringLiteral("k9"));
        QCOMPARE(files.size(), 3);
        // 12.7 is cut to 12, not rounded to 13. Below, a missing size and the text "12" both
        // become 0.
        QCOMPARE(files[0].size, 12);
        QCOMPARE(files[0].uri, QStringLiteral("u1"));
        QCOMPARE(files[0].dir, QStringLiteral("/d"));
        // The title loses one ".epub" ending in either case: "Novel.EPUB" gives "Novel",
        // "a.pdf.epub" gives "a.pdf", and "notes.txt" stays whole.
        QCOMPARE(files[0].title(), QStringLiteral("Novel"));
        QCOMPARE(files[1].size, 0);
        QCOMPARE(files[1].title(), QStringLiteral("a.pdf"));
        QCOMPARE(files[2].size, 0);
        QCOMPARE(files[2].title(), QStringLiteral("notes.txt"));

        // An answer that is no list at all is an error, unlike a single bad entry, and must not
        // pass for an empty scan.
        m_answers.insert(QStringLiteral("scanAllStorage"), MethodResult::success(QStringLiteral("oops")));
        bool typeError = false;
        try {
            await(scanner.scanAllStorage());
        } catch (const ScannerTypeError&) {
            typeError = true;
        }
        QVERIFY(typeError);
    }

    void copyToCacheNeedsAPath_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("path"); // null: fails with the cache message
        QTest::newRow("path") << QVariant(QStringLiteral("/tmp/x.epub")) << QStringLiteral("/tmp/x.epub");
        QTest::newRow("empty") << QVariant(QString()) << QString();
        QTest::newRow("nothing") << QVariant() << QString();
    }

    void copyToCacheNeedsAPath()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, path);
        m_answers.insert(QStringLiteral("copyToCache"), MethodResult::success(answer));
        const BookScannerService scanner(&m_messenger);
        try {
            QCOMPARE(await(scanner.copyToCache(QStringLiteral("u1"))), path);
            // A null and an empty QString compare equal, so the line above would accept an empty
            // path; this one fails when the call returned although it should have thrown.
            QVERIFY(!path.isNull());
        } catch (const ScannerCacheError& e) {
            // Throwing is right only for the rows without a path; for "/tmp/x.epub" it fails the
            // test here.
            QVERIFY(path.isNull());
            QCOMPARE(e.message(), QStringLiteral("原生侧未返回缓存路径"));
        }
    }

    void errorsReachTheCallerExceptCancel()
    {
        // The same error answers all three methods, so any difference in outcome comes from the
        // service.
        const MethodResult failure = MethodResult::error(QStringLiteral("CANCELLED"), QStringLiteral("stopped"));
        m_answers.insert(QStringLiteral("scanFolder"), failure);
        m_answers.insert(QStringLiteral("lastFolder"), failure);
        m_answers.insert(QStringLiteral("cancelScan"), failure);
        const BookScannerService scanner(&m_messenger);
        // The error must stop inside cancelScan; if it came out here, the exception would fail the
        // test.
        await(scanner.cancelScan());
        for (auto call : std::initializer_list<std::function<QCoro::Task<>()>> { [&]() -> QCoro::Task<> {
                                                                                    const QString key
                                                                                        = QStringLiteral("k");
                                                                                    co_await scanner.scanFolder(key);
                                                                                },
                 [&]() -> QCoro::Task<> { co_await scanner.lastFolder(); } }) {
            try {
                await(call());
                QFAIL("error swallowed");
            } catch (const MethodChannelError& e) {
                // lastFolder gives nothing when there is no native side, but an error that side
                // reports is thrown, with its code intact, just as for scanFolder.
                QCOMPARE(e.result().errorCode(), QStringLiteral("CANCELLED"));
            }
        }
    }
};

QTEST_MAIN(BookScannerTest)
#include "BookScannerTest.moc"
