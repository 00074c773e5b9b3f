/*
 * Starts the program as a child process and judges it from outside, through the log and preference
 * files it leaves in the shared data folder and through xdotool. Log entries are read into one
 * ordered list, and predicates over that list say whether something has happened and in which
 * order. The test needs a data folder without earlier logs or stored consent, since an old
 * app_start entry would fail the check made before the click. The steps build on each other:
 * window ready, window found, nothing started, click, then start work, stored consent and server
 * request.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

// The real program's first start on a display: the consent page is all there is until the user
// clicks "同意并继续" with the mouse; then the program's start work and the server configuration
// request follow.
class ConsentFirstStartTest : public QObject {
    Q_OBJECT

    QString dataDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
    }

    // Reads the files afresh on each call, so a polling caller sees new lines. Files go in name
    // order and lines in file order, which is what makes positions comparable.
    QList<nlohmann::ordered_json> logEntries() const
    {
        QList<nlohmann::ordered_json> entries;
        const QDir dir(dataDir() + QStringLiteral("/logs"));
        for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                // With exceptions off, bad JSON gives a discarded value that is no object. The
                // empty piece after the last newline and a line still being written are thus
                // skipped.
                auto j = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                if (j.is_object())
                    entries << j;
            }
        }
        return entries;
    }

    // The position of the first entry that matches, or -1.
    int indexOf(const std::function<bool(const nlohmann::ordered_json&)>& pred) const
    {
        const auto entries = logEntries();
        for (int i = 0; i < entries.size(); ++i) {
            if (pred(entries[i]))
                return i;
        }
        return -1;
    }

    // The tag must match whole, the message only at its start. The lambda keeps the bare pointers,
    // so pass string literals or text that outlives it.
    static std::function<bool(const nlohmann::ordered_json&)> message(const char* tag, const char* prefix)
    {
        return [tag, prefix](const nlohmann::ordered_json& e) {
            return e.value("tag", "") == tag && e.value("message", "").rfind(prefix, 0) == 0;
        };
    }
    static bool isReady(const nlohmann::ordered_json& e) { return e.value("op", "") == "desktop_window_ready"; }
    static bool isAppStart(const nlohmann::ordered_json& e) { return e.value("op", "") == "app_start"; }

    // A failed start or a timeout isn't reported: the caller just gets whatever output there was,
    // often an empty string.
    static QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // A missing file, broken JSON and an absent key all count as no consent.
    bool consentStored() const
    {
        QFile prefs(dataDir() + QStringLiteral("/preferences.json"));
        if (!prefs.open(QIODevice::ReadOnly))
            return false;
        const auto json = nlohmann::json::parse(prefs.readAll().toStdString(), nullptr, false);
        return json.is_object() && json.value("orvell_account_privacy_agreed_1023_v1", false) == true;
    }

private Q_SLOTS:
    void consentThroughARealClick()
    {
        QProcess program;
        program.setProgram(QStringLiteral(VESKLY_BIN));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        QVERIFY2(veskly::test::waitUntil([&] { return indexOf(isReady) >= 0; }, 60000), "no desktop_window_ready");

        // The window, mapped and placed.
        QString window;
        QVERIFY(veskly::test::waitUntil(
            [&] {
                // Empty until the window is visible; of several matches the first line is taken.
                window = run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^Veskly$") })
                             .section(QLatin1Char('\n'), 0, 0);
                return !window.isEmpty();
            },
            20000));

        // Before consent: only the layer's own set-up; no start work, no server configuration.
        veskly::test::waitUntil([] { return false; }, 1500);
        // The fixed pause above gives unwanted start work time to show up in the log; checked at
        // once, its absence would prove little.
        QVERIFY(indexOf(message("OrvellAccount", "waiting for privacy consent")) >= 0);
        QCOMPARE(indexOf(isAppStart), -1);
        QCOMPARE(indexOf(message("ConfigService", "request app config")), -1);
        QVERIFY(!consentStored());

        // "同意并继续" sits in the middle of the window at the foot of the consent block (at most 600
        // high, centred): 24 of margin at its bottom, "不同意" (44), 12 of space, then the 50-high button.
        const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), window });
        static const QRegularExpression size(QStringLiteral(R"(Geometry:\s*(\d+)x(\d+))"));
        const auto m = size.match(geometry);
        QVERIFY2(m.hasMatch(), qPrintable(geometry));
        const int width = m.captured(1).toInt();
        const int height = m.captured(2).toInt();
        const int block = qMin(height, 600);
        const int x = width / 2;
        // The last 25 is half the button's height. In a window 820 high: 110 + 600 - 24 - 44 - 12
        // - 25 = 605.
        const int y = (height - block) / 2 + block - 24 - 44 - 12 - 25;
        // With --window the coordinates count from the window's corner, so its place on the screen
        // isn't needed.
        run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
                QStringLiteral("click"), QStringLiteral("1") });

        QVERIFY2(
            veskly::test::waitUntil([&] { return indexOf(isAppStart) >= 0; }, 30000), "no app_start after consent");
        QVERIFY(veskly::test::waitUntil([&] { return consentStored(); }, 10000));
        // The start-up gate asks the server only now.
        QVERIFY(veskly::test::waitUntil(
            [&] { return indexOf(message("ConfigService", "request app config")) >= 0; }, 30000));
        // Both entries exist by now, so neither position is -1 and the comparison is purely about
        // order.
        QVERIFY(indexOf(message("ConfigService", "request app config")) > indexOf(isAppStart));

        program.kill();
        program.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(ConsentFirstStartTest)
#include "test_consent_first_start.moc"
