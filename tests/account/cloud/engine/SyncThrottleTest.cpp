/*
 * Checks how the throttle spaces calls and counts rate limits, and which errors count as a rate
 * limit. The timing tests run on a fake clock installed before each test, so a wait ends only when
 * the test advances the time. Pacing starts one `pace()` call and, by running the event loop,
 * tells whether it has returned; the tests step the clock to just before and then exactly onto the
 * expected moment.
 */
#include <QtTest>

#include "account/cloud/engine/CloudBackend.h"
#include "account/cloud/engine/SyncThrottle.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Starts pace() and reports when it has returned.
struct Pacing {
    // Shared with the callback, which keeps its own copy of the pointer and so never writes to a
    // flag that is gone.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    // Ties the callback to this object's lifetime: once the Pacing is destroyed, a late return is
    // no longer reported.
    QObject context;

    explicit Pacing(SyncThrottle& throttle)
    {
        QCoro::connect(throttle.pace(), &context, [flag = done] { *flag = true; });
        QCoreApplication::processEvents();
    }
    bool finished()
    {
        // Two passes, so that a completion which queues another event is still seen.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return *done;
    }
};

// Carries both a status and a text, since either can mark the error as a rate limit.
HttpError statusError(int status, const QString& text = QStringLiteral("request failed"))
{
    HttpResponse response;
    response.status = status;
    return HttpError(HttpError::Kind::BadResponse, text, response);
}

} // namespace

class SyncThrottleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init and cleanup around every data row, so no row runs without the fake clock.
    void init() { Clock::setCurrent(&m_clock); }
    void cleanup() { Clock::setCurrent(nullptr); }

    void firstCallDoesNotWait()
    {
        SyncThrottle throttle;
        Pacing first(throttle);
        QVERIFY(first.finished());
    }

    void callsAreSpacedLongerAfterARateLimit_data()
    {
        QTest::addColumn<bool>("rateLimited");
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("expectedWait");
        // The normal spacing is 700 ms, counted from the last call: 100 ms have passed, so 600
        // remain.
        QTest::newRow("100 ms after the last call") << false << 100 << 600;
        QTest::newRow("right after the last call") << false << 0 << 700;
        // One rate limit doubles the spacing to 1400 ms; in the next row 400 of these have passed,
        // which leaves 1000.
        QTest::newRow("after a rate limit") << true << 0 << 1400;
        QTest::newRow("after a rate limit, 400 ms later") << true << 400 << 1000;
        QTest::newRow("long after") << false << 5000 << 0;
    }

    void callsAreSpacedLongerAfterARateLimit()
    {
        QFETCH(bool, rateLimited);
        QFETCH(int, gap);
        QFETCH(int, expectedWait);
        SyncThrottle throttle;
        Pacing first(throttle);
        QVERIFY(first.finished());
        if (rateLimited)
            throttle.noteRateLimit();
        m_clock.advance(gap);

        Pacing second(throttle);
        // Rows without a wait stop here, because the steps below need at least one millisecond to
        // split.
        if (expectedWait == 0) {
            QVERIFY(second.finished());
            return;
        }
        // One millisecond short must still wait and the next must release, which pins the wait
        // exactly.
        m_clock.advance(expectedWait - 1);
        QVERIFY(!second.finished());
        m_clock.advance(1);
        QVERIFY(second.finished());

        // A success brings the normal spacing back.
        throttle.noteSuccess();
        // The clock has not moved since the second call was released, so the full 700 ms lie
        // ahead: 699 are too few, one more is enough.
        Pacing third(throttle);
        m_clock.advance(699);
        QVERIFY(!third.finished());
        m_clock.advance(1);
        QVERIFY(third.finished());
    }

    void zeroIntervalNeverWaits()
    {
        SyncThrottle throttle(0);
        // The clock stands still between the calls, so even a wait of one millisecond would show.
        for (int i = 0; i < 3; ++i) {
            Pacing pacing(throttle);
            QVERIFY(pacing.finished());
        }
    }

    void thirdRateLimitInARowEndsTheRun()
    {
        SyncThrottle throttle;
        throttle.noteRateLimit();
        throttle.noteRateLimit();
        try {
            throttle.noteRateLimit();
            QFAIL("the third rate limit must end the run");
        } catch (const CloudRateLimitedException& e) {
            QCOMPARE(e.count(), 3);
            QCOMPARE(e.message(), QStringLiteral("云盘限流（连续 3 次 429/503），已中止本轮，稍后自动续传"));
        }
        // A further rate limit throws again and is still counted, hence a streak of 4. Only a
        // success resets the count, after which the next rate limit makes it 1.
        QVERIFY_THROWS_EXCEPTION(CloudRateLimitedException, throttle.noteRateLimit());
        QCOMPARE(throttle.streak(), 4);
        throttle.noteSuccess();
        throttle.noteRateLimit(); // counting starts again
        QCOMPARE(throttle.streak(), 1);
    }

    void rateLimitsAreRecognised_data()
    {
        QTest::addColumn<int>("kind"); // 0 HTTP error, 1 backend error, 2 plain error
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rateLimit");
        QTest::newRow("HTTP 503") << 0 << 503 << QStringLiteral("request failed") << true;
        QTest::newRow("HTTP 429") << 0 << 429 << QStringLiteral("request failed") << true;
        QTest::newRow("HTTP 500") << 0 << 500 << QStringLiteral("request failed") << false;
        // The text alone is enough here: status 500 is no rate limit in the row above.
        QTest::newRow("HTTP 500 saying too many requests") << 0 << 500 << QStringLiteral("Too Many Requests") << true;
        QTest::newRow("backend upload 429") << 1 << 429 << QStringLiteral("WebDAV 上传失败: HTTP 429") << true;
        // In plain text the position of the number matters: after a blank it counts, while
        // directly after a letter, as in the next row, it does not.
        QTest::newRow("text with a blank before 503") << 2 << 0 << QStringLiteral("HTTP 503 from GET") << true;
        QTest::newRow("429 right after a letter") << 2 << 0 << QStringLiteral("error429") << false;
        QTest::newRow("service unavailable") << 2 << 0 << QStringLiteral("Service Unavailable") << true;
        QTest::newRow("Baidu too frequent") << 2 << 0 << QStringLiteral("errno=31045") << true;
        QTest::newRow("other") << 2 << 0 << QStringLiteral("connection refused") << false;
    }

    void rateLimitsAreRecognised()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, rateLimit);
        // The same function takes all three error types; a plain error has no status, so only its
        // text can decide.
        if (kind == 0)
            QCOMPARE(isRateLimitError(statusError(status, text)), rateLimit);
        else if (kind == 1)
            QCOMPARE(isRateLimitError(CloudError(text, status)), rateLimit);
        else
            QCOMPARE(isRateLimitError(std::runtime_error(text.toStdString())), rateLimit);
    }

private:
    // Keeps its time from row to row, so tests may rely only on how far they advance it, not on an
    // absolute time.
    FakeClock m_clock;
};

QTEST_GUILESS_MAIN(SyncThrottleTest)
#include "SyncThrottleTest.moc"
