/*
 * Runs the built Veskly binary as a child process and judges it from outside, through the JSON
 * lines it logs, the window geometry X reports and its exit code. initTestCase has to come first,
 * since it stores the consent the later slots rely on. All starts log into one folder, so the
 * slots wait for an entry to appear or for a count to rise, and read the folder afresh on each
 * poll. The second slot keeps one program running while it starts another with a link.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include "platform/PreferenceStore.h"
#include "support/TestSupport.h"

// Starts the real program (runner + App) as a user would, under the test's display and HOME.
class TestProgramStart : public QObject
{
    Q_OBJECT

    QString logDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly/logs");
    }

    // Rereads the whole folder at each call, so a poll sees what the program has written since.
    // ordered_json keeps the keys in the order of the text; plain json would sort them, and the
    // key order check in windowLogAndCrashRecord would mean nothing.
    QList<nlohmann::ordered_json> logEntries() const
    {
        QList<nlohmann::ordered_json> entries;
        const QDir dir(logDir());
        for (const QString &name : dir.entryList({QStringLiteral("local-*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                // With exceptions off, a broken or half-written line comes back as a discarded
                // value, which is no object, so it is skipped here and can be picked up whole by a
                // later poll.
                auto j = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                if (j.is_object())
                    entries << j;
            }
        }
        return entries;
    }

    bool hasEntry(const std::function<bool(const nlohmann::ordered_json &)> &pred) const
    {
        for (const auto &e : logEntries()) {
            if (pred(e))
                return true;
        }
        return false;
    }

    static bool isReady(const nlohmann::ordered_json &e) { return e.value("op", "") == "desktop_window_ready"; }

    void start(QProcess &p)
    {
        p.setProgram(QStringLiteral(VESKLY_BIN));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        QVERIFY(p.waitForStarted(10000));
    }

private Q_SLOTS:
    // A user who consented at an earlier start: the program starts straight into its home view.
    void initTestCase()
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
        QVERIFY(QDir().mkpath(dir));
        // Written and awaited before any program starts, since the child takes its preferences
        // from this file and not from the test's memory.
        veskly::PreferenceStore prefs(dir + QStringLiteral("/preferences.json"));
        QVERIFY(veskly::test::await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
    }

    void windowLogAndCrashRecord()
    {
        QProcess first;
        start(first);
        QVERIFY2(veskly::test::waitUntil([&] { return hasEntry(isReady); }, 60000), "no desktop_window_ready");

        // Every line carries its keys in the fixed order.
        for (const auto &e : logEntries()) {
            std::vector<std::string> keys;
            for (auto it = e.begin(); it != e.end(); ++it)
                keys.push_back(it.key());
            QVERIFY(keys.size() >= 7);
            // Only the first seven keys are compared; others such as op or input may follow. The
            // size check above must come first, as begin() + 7 would run past the end of a shorter
            // list.
            const std::vector<std::string> head(keys.begin(), keys.begin() + 7);
            QCOMPARE(head, (std::vector<std::string>{"ts", "sid", "type", "level", "tag", "message", "v"}));
        }
        for (const auto &e : logEntries()) {
            if (isReady(e)) {
                QCOMPARE(e["input"]["width"].get<int>(), 1280);
                QCOMPARE(e["input"]["height"].get<int>(), 820);
            }
        }

        // The window is 1280 × 820 and centred on the 1920 × 1080 test screen.
        QRect frame;
        // Looks again until the size fits, as the window may not be mapped yet. frame is set from
        // inside the lambda and keeps the last match, so the failure text below can show what was
        // found.
        const bool placed = veskly::test::waitUntil(
            [&] {
                QProcess info;
                info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
                info.waitForFinished(10000);
                // Captures width, height and the absolute position, passing over the relative
                // offset in between: from 1280x820+0+0 +320+130 it takes 1280, 820, 320 and 130.
                static const QRegularExpression line(
                    QStringLiteral(R"("Veskly".*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))"));
                for (const QString &l : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
                    const auto m = line.match(l);
                    if (m.hasMatch() && m.captured(1).toInt() > 100)
                        frame = QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                                      m.captured(2).toInt());
                }
                return frame.size() == QSize(1280, 820);
            },
            10000);
        QVERIFY2(placed, qPrintable(QStringLiteral("window frame %1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QCOMPARE(frame.topLeft(), QPoint((1920 - 1280) / 2, (1080 - 820) / 2));

        // An abrupt end leaves the marker in the foreground state; the next start reports it.
        first.kill();
        QVERIFY(first.waitForFinished(10000));

        QProcess second;
        start(second);
        QVERIFY2(veskly::test::waitUntil(
                     [&] {
                         return hasEntry([](const nlohmann::ordered_json &e) {
                             return e.value("type", "") == "crash"
                                 && QString::fromStdString(e.value("message", ""))
                                        .startsWith(QStringLiteral("上次会话疑似异常退出"));
                         });
                     },
                     60000),
                 "no crash record after kill -9");
        second.kill();
        second.waitForFinished(10000);
    }

    // A second start hands its app link to the running program, whose drive settings take the
    // ticket from there; the ticket itself never reaches the log.
    void secondStartHandsTheTicketOver()
    {
        QProcess running;
        start(running);
        // Earlier starts may have left ready lines in the same folder, so hasEntry could pass on
        // an old one; a count can be compared with its earlier value.
        const auto readyLines = [&] {
            int count = 0;
            for (const auto &e : logEntries())
                count += isReady(e) ? 1 : 0;
            return count;
        };
        const int readyBefore = readyLines();
        QVERIFY2(veskly::test::waitUntil([&] { return readyLines() > readyBefore; }, 60000), "no desktop_window_ready");
        const auto ticketsReceived = [&] {
            int count = 0;
            for (const auto &e : logEntries())
                count += e.value("message", "") == "oauth ticket received" ? 1 : 0;
            return count;
        };
        const int before = ticketsReceived();

        // The process id makes the ticket differ from run to run, so the search at the end is for
        // this run's ticket.
        const QString ticket = QStringLiteral("6b1f0c2e-93aa-4f1e-ticket-%1").arg(QCoreApplication::applicationPid());
        QProcess second;
        second.setProgram(QStringLiteral(VESKLY_BIN));
        second.setArguments({QStringLiteral("reader://oauth?ticket=") + ticket + QStringLiteral("&state=app%3Areader%3Aab")});
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start();
        // The second process has to end by itself with code 0; if it stayed open as a program of
        // its own, this wait would run out after 30 s.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);

        QVERIFY2(veskly::test::waitUntil([&] { return ticketsReceived() == before + 1; }, 20000),
                 "the running program did not receive the ticket");
        QCOMPARE(running.state(), QProcess::Running);
        // dump() writes the entry with its nested values, so the ticket would be found in whatever
        // field it stood. It is plain ASCII without quotes or backslashes, so JSON escaping leaves
        // it unchanged.
        for (const auto &e : logEntries())
            QVERIFY(e.dump().find(ticket.toStdString()) == std::string::npos);
        running.terminate();
        if (!running.waitForFinished(10000)) {
            running.kill();
            running.waitForFinished(10000);
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
