// The program's web-view bridge in front of the real kernel, fed the way the reading page feeds
// it: a book read by the page under the book scheme opens, and that scheme gives the page the book
// it was given and nothing else; a book in several slices opens, a broken slice fails the opening
// even though slices are decoded after their call has returned, and a call still running when the
// view closes fails instead of hanging. A closed book leaves its page warm for the next, which
// can no longer read the closed book.
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QWebEnginePage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

#include "support/EpubBuilder.h"
#include "KernelHarness.h"
#include "reader/web/BookUrlScheme.h"
#include "reader/web/KernelPagePool.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/TestSupport.h"

using veskly::KernelCallError;
using veskly::KernelPagePool;
using veskly::ReaderWebViewBridge;
using veskly::WebViewReaderBridge;
using veskly::test::EpubBuilder;
using veskly::test::KernelHarness;

namespace {

// The same seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low eight bits of one generated number.
QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (char& c : out)
        c = char(rng.generate());
    return out;
}

// True only if the file opened and took all the bytes; a file already at the path is overwritten.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives a quoted and escaped JavaScript literal. QJsonDocument takes an array or an object at its
// top, so the text is wrapped in an array of one and the brackets are cut off again: ["a"] becomes
// "a" with its quotes.
QString jsString(const QString& text)
{
    const QByteArray json = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// What the page's request of `url` with `method` gave: the byte count read, or "refused".
QVariant fetchFromPage(QWebEnginePage* page, const QString& url, const QString& method)
{
    // The result is cleared first, so an earlier request's answer cannot be taken for this one.
    // Status 0 counts as read beside 200, and any other status is kept as text of its own, apart
    // from "refused". The markers are numbered by the arg call, with the address first, though
    // open() takes the method first.
    const QString script = QStringLiteral(
        "window.__fetched = undefined;"
        "(function(){ const x = new XMLHttpRequest(); x.responseType = 'arraybuffer';"
        "x.onload = () => { window.__fetched = x.status === 200 || x.status === 0 ? String(x.response.byteLength)"
        " : 'status ' + x.status; };"
        "x.onerror = () => { window.__fetched = 'refused'; };"
        "try { x.open(%2, %1); x.send(); } catch (e) { window.__fetched = 'refused'; } })();")
                               .arg(jsString(url), jsString(method));
    page->runJavaScript(script);
    QVariant result;
    // The script's answer arrives by callback, so each round waits for its own. While the request
    // runs, undefined comes back as an invalid QVariant and the polling goes on; if time runs out
    // the result stays invalid, and its empty text matches neither a byte count nor "refused".
    veskly::test::waitUntil(
        [&] {
            std::optional<QVariant> value;
            page->runJavaScript(QStringLiteral("window.__fetched"), [&value](const QVariant& v) { value = v; });
            veskly::test::waitUntil([&] { return value.has_value(); }, 5000);
            result = value.value_or(QVariant());
            return result.isValid();
        },
        15000);
    return result;
}

// Builds the text of the call without running it. Both the streamed book and the broken slices end
// with it, so they finish with the same options.
QString finishCall()
{
    return KernelHarness::callText(QStringLiteral("finishBookBytes"),
        { KernelHarness::options(), QJsonValue::Null, QJsonValue::Null, QJsonValue::Null });
}

// The book is taken by value so that the coroutine keeps its own copy across the waits. The bridge
// is only pointed to and must live until the task is done.
QCoro::Task<> streamBook(ReaderWebViewBridge* bridge, QByteArray epub)
{
    const QString begin = KernelHarness::callText(QStringLiteral("beginBookBytes"), { double(epub.size()) });
    co_await bridge->runJavaScript(begin);
    // Each slice is encoded on its own. 1,048,576 is not a multiple of three, so even a full slice
    // ends in Base64 padding, and the slices' texts cannot simply be joined and decoded as one.
    // The last slice is whatever remains.
    for (qsizetype off = 0; off < epub.size(); off += 1048576) {
        const QString append = QStringLiteral("window.appendBookBytes(\"%1\");")
                                   .arg(QString::fromLatin1(epub.mid(off, 1048576).toBase64()));
        co_await bridge->runJavaScript(append);
    }
    const QString finish = finishCall();
    co_await bridge->runJavaScript(finish);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the tests share one bridge and one
// folder. The scheme test needs the 1001.epub that the test before it wrote and served, so those
// two must keep their order. Tests that close a view make a bridge of their own and leave the
// shared one alone.
class KernelBridgeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir and so destroyed before it, while the folder it was created with still
    // exists.
    std::unique_ptr<ReaderWebViewBridge> bridge;
    // Grows over the whole run and is never cleared; a test notes the size before it acts and
    // looks only at what came later.
    QList<QJsonObject> messages;
    bool finished = false;

    // The callbacks keep both pointers, so the flag and the list must outlive the bridge; the
    // tests declare them first for that reason. The bridge may be returned before its page has
    // loaded, so callers wait for the flag before they use the page.
    std::unique_ptr<ReaderWebViewBridge> makeBridge(bool* pageFinished, QList<QJsonObject>* received)
    {
        ReaderWebViewBridge::Callbacks callbacks;
        callbacks.pageFinished = [pageFinished](ReaderWebViewBridge*) { *pageFinished = true; };
        callbacks.console = [](const QString& level, const QString& text) {
            if (qEnvironmentVariableIsSet("VESKLY_KERNEL_CONSOLE"))
                qInfo("console: %s %s", qPrintable(level), qPrintable(text));
        };
        // Text that is not a JSON object is still added, as an empty object. Having no type, it is
        // passed over by ofType.
        callbacks.message
            = [received](const QString& text) { received->append(QJsonDocument::fromJson(text.toUtf8()).object()); };
        auto made = veskly::test::await(WebViewReaderBridge::create(callbacks, dir.path()));
        made->view()->resize(600, 800);
        made->view()->show();
        return made;
    }

    // A call that fails in the page comes out of here as a KernelCallError, which
    // brokenSlicesFailTheOpening relies on.
    void run(const QString& statement) { veskly::test::await(bridge->runJavaScript(statement), 30000); }

    // Looks only at messages from index `from` on, so that those of an earlier book are not
    // counted.
    QList<QJsonObject> ofType(const QString& type, int from) const
    {
        QList<QJsonObject> out;
        for (int i = from; i < messages.size(); ++i)
            if (messages[i].value(QStringLiteral("type")).toString() == type)
                out.append(messages[i]);
        return out;
    }

private slots:
    // Qt Test runs this before the other tests and skips them all if a check here fails. The
    // assets have to be in the folder before the bridge is created on it.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(KernelHarness::copyBuiltAssets(dir.path()), "the reader kernel's assets are not built");
        bridge = makeBridge(&finished, &messages);
        QVERIFY(veskly::test::waitUntil([&] { return finished; }, 30000));
    }

    void aBookServedUnderTheSchemeOpens()
    {
        const QByteArray epub = EpubBuilder(QStringLiteral("直读之书"))
                                    .chapter(QStringLiteral("c1.xhtml"), QStringLiteral("开篇"),
                                        EpubBuilder::paragraphs(30, QStringLiteral("第%1段，潮水退去。")))
                                    .build();
        const QString path = dir.filePath(QStringLiteral("1001.epub"));
        QVERIFY(writeFile(path, epub));
        // Taken before the opening call; otherwise a location sent for another book could end the
        // wait below.
        const int from = int(messages.size());
        const std::optional<QUrl> url = bridge->serveBook(QStringLiteral("1001"), path);
        // The address carries the book's id and nothing of the file's path.
        QCOMPARE(url, QUrl(QStringLiteral("vkbook:1001")));
        run(KernelHarness::callText(QStringLiteral("openBookUrl"),
            { url->toString(), KernelHarness::options(), QJsonValue::Null, QJsonValue::Null, QJsonValue::Null }));
        QVERIFY(veskly::test::waitUntil([&] { return !ofType(QStringLiteral("location"), from).isEmpty(); }, 60000));
        QCOMPARE(ofType(QStringLiteral("location"), from).first().value(QStringLiteral("chapterTitle")).toString(),
            QStringLiteral("开篇"));
        QVERIFY(ofType(QStringLiteral("jsError"), from).isEmpty());
    }

    // Only the first row may be read. Each of the others changes one thing about it: the id, the
    // form of the id, an added query, the method, or the file's own local address in place of the
    // scheme. The book must still be served from the test before, or the first row fails.
    void theSchemeGivesTheServedBookOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("read");
        QTest::newRow("the served book") << QStringLiteral("vkbook:1001") << QStringLiteral("GET") << true;
        QTest::newRow("another book") << QStringLiteral("vkbook:1002") << QStringLiteral("GET") << false;
        QTest::newRow("not a book id") << QStringLiteral("vkbook:../1001") << QStringLiteral("GET") << false;
        QTest::newRow("with a query") << QStringLiteral("vkbook:1001?x=1") << QStringLiteral("GET") << false;
        QTest::newRow("written to") << QStringLiteral("vkbook:1001") << QStringLiteral("POST") << false;
        // The very file that the first row reads, asked for by its path on disk: serving it under
        // the scheme must not open this way to it.
        QTest::newRow("a file beside it") << QUrl::fromLocalFile(dir.filePath(QStringLiteral("1001.epub"))).toString()
                                          << QStringLiteral("GET") << false;
    }

    void theSchemeGivesTheServedBookOnly()
    {
        QFETCH(QString, url);
        QFETCH(QString, method);
        QFETCH(bool, read);
        // page() is reached through the concrete class; the cast holds because makeBridge creates
        // a WebViewReaderBridge.
        auto* web = static_cast<WebViewReaderBridge*>(bridge.get());
        const QVariant result = fetchFromPage(web->page(), url, method);
        // A read must give the file's full length. A refusal has to be exactly "refused", so an
        // answer such as "status 404" fails the row too.
        if (read)
            QCOMPARE(result.toString(), QString::number(QFileInfo(dir.filePath(QStringLiteral("1001.epub"))).size()));
        else
            QCOMPARE(result.toString(), QStringLiteral("refused"));
    }

    void aClosedBookLeavesAWarmPageThatCannotReadIt()
    {
        // As the program keeps them; let go again once this test's bridges are gone.
        KernelPagePool::instance().setKeepingPages(true);
        // The guard also runs when a failing check returns early, so later tests do not start with
        // page keeping switched on.
        const auto restore = qScopeGuard([] { KernelPagePool::instance().setKeepingPages(false); });
        bool firstFinished = false;
        QList<QJsonObject> firstMessages;
        auto first = makeBridge(&firstFinished, &firstMessages);
        QVERIFY(veskly::test::waitUntil([&] { return firstFinished; }, 30000));
        const QString path = dir.filePath(QStringLiteral("1003.epub"));
        // A book without chapters is enough here, as it is never opened: only its bytes are
        // fetched.
        QVERIFY(writeFile(path, EpubBuilder(QStringLiteral("暂借")).build()));
        const std::optional<QUrl> url = first->serveBook(QStringLiteral("1003"), path);
        QVERIFY(url);
        // A plain pointer that is used after its bridge is gone. It stays valid only because the
        // pool keeps the page, which the checks below establish before the page is used again.
        QWebEnginePage* page = static_cast<WebViewReaderBridge*>(first.get())->page();
        QCOMPARE(fetchFromPage(page, url->toString(), QStringLiteral("GET")).toString(),
            QString::number(QFileInfo(path).size()));
        first.reset();

        QVERIFY(KernelPagePool::instance().hasWaitingPage());
        bool secondFinished = false;
        QList<QJsonObject> secondMessages;
        auto second = makeBridge(&secondFinished, &secondMessages);
        // The same pointer shows that the second bridge took over the kept page and did not make a
        // new one, so the refusal below comes from the page that could read this book before.
        QCOMPARE(static_cast<WebViewReaderBridge*>(second.get())->page(), page);
        QVERIFY(veskly::test::waitUntil([&] { return secondFinished; }, 30000));
        // The file is still on disk and the address unchanged; what differs is that the second
        // bridge was never given the book.
        QCOMPARE(fetchFromPage(page, url->toString(), QStringLiteral("GET")).toString(), QStringLiteral("refused"));
    }

    // Keeping is switched on here as well; without it an empty pool at the end would prove
    // nothing.
    void aPageWhoseWebWorkWasStoppedIsNotKept()
    {
        KernelPagePool::instance().setKeepingPages(true);
        const auto restore = qScopeGuard([] { KernelPagePool::instance().setKeepingPages(false); });
        bool finished = false;
        QList<QJsonObject> received;
        auto stopped = makeBridge(&finished, &received);
        QVERIFY(veskly::test::waitUntil([&] { return finished; }, 30000));
        // Makes sure there is a running web process for stopWebWork to end.
        QVERIFY(stopped->webProcessMemory() > 0);
        // A QPointer turns null when its object is destroyed, so the check below can tell a
        // deleted page from one that is merely no longer in use.
        const QPointer<QWebEnginePage> page = static_cast<WebViewReaderBridge*>(stopped.get())->page();
        stopped->stopWebWork();
        stopped.reset();

        // The page whose process was ended goes; the next book gets a page of its own that loads.
        QVERIFY(page.isNull());
        QVERIFY(!KernelPagePool::instance().hasWaitingPage());
        bool nextFinished = false;
        QList<QJsonObject> nextMessages;
        auto next = makeBridge(&nextFinished, &nextMessages);
        QVERIFY(veskly::test::waitUntil([&] { return nextFinished; }, 30000));
    }

    void aBookStreamedInSeveralSlicesOpens()
    {
        // A file larger than two slices, so that slices wait for decoding behind one another.
        const QByteArray epub = EpubBuilder(QStringLiteral("切片之书"))
                                    .compress(false)
                                    .chapter(QStringLiteral("c1.xhtml"), QStringLiteral("第一章"),
                                        EpubBuilder::paragraphs(40, QStringLiteral("第%1段，海风吹过码头。")))
                                    .resource(QStringLiteral("images/noise.bin"), randomBytes(2500000, 3),
                                        QStringLiteral("application/octet-stream"))
                                    .build();
        // Guards what the test rests on. The noise alone is 2,500,000 bytes, past two slices of
        // 1,048,576 but short of three, so streamBook sends two full slices and a rest.
        QVERIFY(epub.size() > 2 * 1048576);
        const int from = int(messages.size());
        veskly::test::await(streamBook(bridge.get(), epub), 60000);
        QVERIFY(veskly::test::waitUntil([&] { return !ofType(QStringLiteral("location"), from).isEmpty(); }, 60000));
        QCOMPARE(ofType(QStringLiteral("location"), from).first().value(QStringLiteral("chapterTitle")).toString(),
            QStringLiteral("第一章"));
        QVERIFY(ofType(QStringLiteral("jsError"), from).isEmpty());
    }

    // "AQID" is a sound group of four characters that decodes to three bytes, so lengths 6 and 9
    // fit two and three such groups. The bad slices have padding in the middle, a character
    // outside the alphabet, or only three characters.
    void brokenSlicesFailTheOpening_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QStringList>("slices");
        QTest::addColumn<QString>("error");
        QTest::newRow("not Base64, then finish") << 6 << QStringList { QStringLiteral("AQID"), QStringLiteral("AQ=D") }
                                                 << QStringLiteral("bad base64 slice");
        // The broken slice comes first and sound ones follow, so its error must still come out
        // after later slices were sent.
        QTest::newRow("not Base64, then more slices")
            << 9 << QStringList { QStringLiteral("AQ=D"), QStringLiteral("AQID"), QStringLiteral("AQID") }
            << QStringLiteral("bad base64 slice");
        QTest::newRow("stray character") << 6 << QStringList { QStringLiteral("AQ!D") }
                                         << QStringLiteral("bad base64 slice");
        // Both slices are sound, but together they hold 3 + 3 = 6 bytes where 4 were declared.
        QTest::newRow("longer than declared") << 4 << QStringList { QStringLiteral("AQID"), QStringLiteral("AQID") }
                                              << QStringLiteral("slice exceeds declared book length");
        QTest::newRow("not whole groups")
            << 4 << QStringList { QStringLiteral("AQI") } << QStringLiteral("bad base64 slice");
    }

    void brokenSlicesFailTheOpening()
    {
        QFETCH(int, length);
        QFETCH(QStringList, slices);
        QFETCH(QString, error);
        QStringList calls { KernelHarness::callText(QStringLiteral("beginBookBytes"), { length }) };
        for (const QString& slice : slices)
            calls << KernelHarness::callText(QStringLiteral("appendBookBytes"), { slice });
        calls << finishCall();
        QString thrown;
        // Slices are decoded after their call has returned, so the error may surface in a later
        // call than the one that sent the broken slice. Any call may therefore throw, and only the
        // first error's text is compared. If none throws, the text stays empty and the comparison
        // fails.
        for (const QString& call : std::as_const(calls)) {
            try {
                run(call);
            } catch (const KernelCallError& e) {
                thrown = QString::fromUtf8(e.what());
                break;
            }
        }
        QCOMPARE(thrown, error);
    }

    void aCallStillRunningFailsWhenTheViewCloses()
    {
        bool otherFinished = false;
        QList<QJsonObject> otherMessages;
        auto other = makeBridge(&otherFinished, &otherMessages);
        QVERIFY(veskly::test::waitUntil([&] { return otherFinished; }, 30000));
        veskly::test::await(
            other->runJavaScript(KernelHarness::callText(QStringLiteral("beginBookBytes"), { 300000 })));
        // The task is held and not awaited, so that the view can close while the call is open. The
        // slice is valid and its 200,000 bytes fit the declared 300,000, which leaves the closing
        // as the reason for the failure expected below.
        auto pending = other->runJavaScript(KernelHarness::callText(
            QStringLiteral("appendBookBytes"), { QString::fromLatin1(randomBytes(200000, 5).toBase64()) }));
        other.reset();
        // The wait is bounded: a call that never ended would fail the test here instead of
        // blocking the run.
        QVERIFY_THROWS_EXCEPTION(KernelCallError, veskly::test::await(std::move(pending), 5000));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(KernelBridgeTest)
#include "KernelBridgeTest.moc"
