// The real program opening a book twice from its shelf, by mouse and keys: the first open takes
// the kernel page the shelf had readied while it idled, the second the page the first book left
// behind. Both times the kernel reads the book itself (nothing decoded from Base64), and the log
// tells the opening's phases in their order: the click, the page taken, the kernel's own phases,
// the first page shown.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly::test;

namespace {

bool isReader(const Json& e, const QString& start)
{
    return str(e, "tag") == QLatin1String("Reader") && str(e, "message").startsWith(start);
}

} // namespace

class BookOpenProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };

private Q_SLOTS:
    void initTestCase() { QVERIFY(app.storeReturningUser()); }

    void aBookOpensTwiceFromAWarmPage()
    {
        const QRect window = app.startShown();
        QCOMPARE(window.size(), QSize(1280, 820));
        QVERIFY2(app.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }), "the starter books are not shown");
        QVERIFY2(app.waitForLog([](const Json& e) { return isReader(e, QStringLiteral("kernel page ready ahead")); }),
            "no kernel page was readied while the shelf idled");

        for (int round = 1; round <= 2; ++round) {
            const qsizetype from = app.log().size();
            QVERIFY2(
                app.click(shelfBook(kCaigentan)), qPrintable(QStringLiteral("round %1: no book to click").arg(round)));
            const auto shown
                = app.waitForLog([](const Json& e) { return isReader(e, QStringLiteral("first page shown")); }, from);
            QVERIFY2(shown, qPrintable(QStringLiteral("round %1: no first page").arg(round)));

            // In order: the click, the page taken ready, the kernel's first page, the page's report.
            const QList<Json> log = app.log();
            qsizetype opened = -1, taken = -1, kernel = -1;
            for (qsizetype i = from; i <= *shown; ++i) {
                if (opened < 0 && isBehavior(log[i], "book_open"))
                    opened = i;
                else if (taken < 0 && isReader(log[i], QStringLiteral("kernel page")))
                    taken = i;
                else if (kernel < 0 && isFirstPage(log[i]))
                    kernel = i;
            }
            QVERIFY2(opened >= 0 && opened < taken && taken < kernel && kernel < *shown,
                qPrintable(QStringLiteral("round %1: phases out of order").arg(round)));
            QCOMPARE(str(log[taken], "message"), QStringLiteral("kernel page taken ready"));
            const QJsonObject phases = firstPagePhases(log[kernel]);
            QCOMPARE(phases.value(QStringLiteral("decoding")).toInt(-1), 0);
            const int received = phases.value(QStringLiteral("received")).toInt(-1);
            const int kernelOpened = phases.value(QStringLiteral("opened")).toInt(-1);
            const int kernelShown = phases.value(QStringLiteral("shown")).toInt(-1);
            QVERIFY2(received >= 0 && received <= kernelOpened && kernelOpened <= kernelShown,
                qPrintable(QJsonDocument(phases).toJson(QJsonDocument::Compact)));

            // Back to the shelf, which shows its books again.
            const qsizetype shelfFrom = app.log().size();
            app.key(QStringLiteral("Escape"));
            QVERIFY2(app.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }, shelfFrom),
                qPrintable(QStringLiteral("round %1: the shelf did not come back").arg(round)));
            // The closed book's page is reloaded for the next one (a reader clicking sooner gets it
            // still loading, which the log says as such).
            QVERIFY2(
                app.waitForLog(
                    [](const Json& e) { return isReader(e, QStringLiteral("kernel page ready again")); }, shelfFrom),
                qPrintable(QStringLiteral("round %1: the page was not kept").arg(round)));
        }
        app.kill9();
    }
};

QTEST_MAIN(BookOpenProgramTest)
#include "BookOpenProgramTest.moc"
