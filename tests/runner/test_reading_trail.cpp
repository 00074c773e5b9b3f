/*
 * Seeds preferences.json and reader.sqlite, starts the built binary twice, clicks in its window
 * through xdotool and reads the outcome from its log and stored preferences. The first start is
 * there to import the books; the test then writes to the database between the two processes and
 * drives the second. Clicks go to fixed window positions and report nothing themselves, so waits
 * on a log entry or a stored value tell whether they worked. The slot depends on the consent, goal
 * and session that initTestCase stores.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/features/activities/UserActivity.h"
#include "reader/features/stats/ReadingStatsRepository.h"
#include "support/TestSupport.h"

// The real program on a display, driven by the mouse: the shelf's reading trail banner opens the
// statistics page, the daily goal is set there through its sheet, and back on the shelf the
// banner's activity card opens its book.
class ReadingTrailTest : public QObject {
    Q_OBJECT

    QString dataDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
    }

    QList<nlohmann::ordered_json> logEntries() const
    {
        QList<nlohmann::ordered_json> entries;
        const QDir dir(dataDir() + QStringLiteral("/logs"));
        for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                // Empty and half-written lines parse to a discarded value here, which is no
                // object, so neither needs a check of its own.
                auto j = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                if (j.is_object())
                    entries << j;
            }
        }
        return entries;
    }

    int count(const std::function<bool(const nlohmann::ordered_json&)>& pred) const
    {
        int n = 0;
        for (const auto& e : logEntries())
            n += pred(e) ? 1 : 0;
        return n;
    }

    static bool isReady(const nlohmann::ordered_json& e) { return e.value("op", "") == "desktop_window_ready"; }
    static bool isStarterImport(const nlohmann::ordered_json& e)
    {
        return e.value("op", "") == "book_import" && e.contains("input") && e["input"].value("source", "") == "bundled"
            && e["input"].contains("title");
    }
    static bool isStatsLoaded(const nlohmann::ordered_json& e)
    {
        // rfind from position 0 is a starts-with test. The comma closes the number, so "rows=1,"
        // matches while "rows=10," or "rows=12," does not; initTestCase seeds a single session.
        return e.value("tag", "") == "ReadingStats" && e.value("message", "").rfind("loaded: rows=1,", 0) == 0;
    }
    static bool isTrailOpen(const nlohmann::ordered_json& e)
    {
        return e.value("op", "") == "book_open" && e.contains("input")
            && e["input"].value("source", "") == "trail_banner";
    }

    // The goal as it stands on disk, or nullopt while the file, the settings or the goal is absent
    // or unreadable. nullopt compares unequal to 45, so a poll just goes on.
    std::optional<int> storedGoal() const
    {
        QFile prefs(dataDir() + QStringLiteral("/preferences.json"));
        if (!prefs.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto json = nlohmann::json::parse(prefs.readAll().toStdString(), nullptr, false);
        if (!json.is_object() || !json.contains("reader_vesk.global_settings"))
            return std::nullopt;
        // The settings are JSON text inside a JSON string, hence a second parse.
        const auto settings
            = nlohmann::json::parse(json["reader_vesk.global_settings"].get<std::string>(), nullptr, false);
        if (!settings.is_object() || !settings.contains("dailyGoalMinutes"))
            return std::nullopt;
        return settings["dailyGoalMinutes"].get<int>();
    }

    void start(QProcess& p)
    {
        p.setProgram(QStringLiteral(VESKLY_BIN));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        QVERIFY(p.waitForStarted(10000));
    }

    // Gives an empty string when the tool cannot be started or finds nothing, which the window
    // search takes as a reason to try again.
    static QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Set by the window search in bannerStatsGoalAndCard; click must not be called before that.
    QString m_window;

    // A left click at a point of the window's client area.
    void click(int x, int y)
    {
        // With --window the point counts from the window's corner, so the constants hold wherever
        // the window stands on the screen.
        run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(x), QString::number(y),
                QStringLiteral("click"), QStringLiteral("1") });
    }

private Q_SLOTS:
    // A user who consented before and set a 30-minute goal; 20 minutes read today.
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(dataDir() + QStringLiteral("/VeskBook")));
        veskly::PreferenceStore prefs(dataDir() + QStringLiteral("/preferences.json"));
        QVERIFY(veskly::test::await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
        QVERIFY(veskly::test::await(prefs.setString(
            QStringLiteral("reader_vesk.global_settings"), QStringLiteral(R"({"dailyGoalMinutes":30})"))));
        veskly::AppDatabase db([dir = dataDir()] { return dir + QStringLiteral("/VeskBook/reader.sqlite"); });
        std::function<void(veskly::db::Connection&)> seed = [](veskly::db::Connection& c) {
            const QDateTime now = QDateTime::currentDateTime();
            // 1200 s are the 20 minutes: a run at 15:00 gives a session from 14:40 to 15:00, filed
            // under the day it began.
            const QDateTime start = now.addSecs(-1200);
            auto row = veskly::ReadingSessionsCompanion::insert(QStringLiteral("s1"), QStringLiteral("gone"),
                QStringLiteral("旧书"), veskly::ReadingStatsRepository::_dateKey(start), start.toMSecsSinceEpoch(),
                now.toMSecsSinceEpoch(), 1200);
            c.upsert(row.toCompanion());
        };
        veskly::test::await(db.run<void>(std::move(seed)));
    }

    void bannerStatsGoalAndCard()
    {
        // A first start imports the two starter books; then one of them gets an activity of today,
        // which the banner shows as its card at the next start.
        {
            QProcess first;
            start(first);
            QVERIFY2(veskly::test::waitUntil([&] { return count(isStarterImport) == 2; }, 60000), "no starter books");
            // Ended before the stored books are read and the database is opened again, so the test
            // and the program do not work on the same files at once.
            first.kill();
            first.waitForFinished(10000);
        }
        // If the key is missing, the parse yields a discarded value and the check below fails
        // plainly, instead of an exception ending the test.
        const auto books
            = nlohmann::json::parse(veskly::PreferenceStore(dataDir() + QStringLiteral("/preferences.json"))
                                        .getString(QStringLiteral("reader_vesk.books.v1"))
                                        .value_or(QString())
                                        .toStdString(),
                nullptr, false);
        QVERIFY(books.is_array() && books.size() == 2);
        {
            veskly::AppDatabase db([dir = dataDir()] { return dir + QStringLiteral("/VeskBook/reader.sqlite"); });
            const QString id = QString::fromStdString(books[0]["id"].get<std::string>());
            const QString title = QString::fromStdString(books[0]["title"].get<std::string>());
            std::function<void(veskly::db::Connection&)> seed = [id, title](veskly::db::Connection& c) {
                const QDateTime now = QDateTime::currentDateTime();
                auto row
                    = veskly::UserActivitiesCompanion::insert(QStringLiteral("act-1"), QStringLiteral("book_added"),
                        now.date().toString(Qt::ISODate), now.toMSecsSinceEpoch() - 60000, QStringLiteral("收录"));
                // Not among the arguments of insert() above, so they are set on the row. They tie
                // the activity to a book that was really imported, which the card has to open at
                // the end.
                row.bookId = std::optional<QString>(id);
                row.bookTitle = std::optional<QString>(title);
                c.upsert(row.toCompanion());
            };
            veskly::test::await(db.run<void>(std::move(seed)));
        }

        QProcess program;
        start(program);
        // The first start's entries are still in the folder, so one ready line may be its own; two
        // show that this start has got there as well.
        QVERIFY2(veskly::test::waitUntil([&] { return count(isReady) >= 2; }, 60000), "no desktop_window_ready");
        QVERIFY(veskly::test::waitUntil(
            [&] {
                // xdotool prints one id per line and the first is taken. The anchors keep out
                // windows whose title merely contains the name.
                m_window = run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^Veskly$") })
                               .section(QLatin1Char('\n'), 0, 0);
                return !m_window.isEmpty();
            },
            20000));
        // A condition that never holds makes a plain pause, and its false result is dropped. The
        // clicks aim at fixed points, so the page has to stand still first.
        veskly::test::waitUntil([] { return false; }, 2000);

        // The banner's upper row (left of its footprints) opens the statistics page.
        click(kUpperRow.x(), kUpperRow.y());
        QVERIFY2(veskly::test::waitUntil([&] { return count(isStatsLoaded) == 1; }, 20000),
            "the statistics page did not load");
        veskly::test::waitUntil([] { return false; }, 500);

        // The goal card opens the sheet; "45 分钟" is its third row.
        click(kGoalCard.x(), kGoalCard.y());
        veskly::test::waitUntil([] { return false; }, 1000);
        click(kGoalRow45.x(), kGoalRow45.y());
        // 45 differs from the seeded 30, so a goal that was merely left alone cannot pass.
        QVERIFY2(veskly::test::waitUntil([&] { return storedGoal() == 45; }, 10000),
            qPrintable(QStringLiteral("goal stored: %1").arg(storedGoal().value_or(-1))));

        // Back to the shelf; the card's "开始阅读" opens its book.
        veskly::test::waitUntil([] { return false; }, 500);
        click(kBack.x(), kBack.y());
        veskly::test::waitUntil([] { return false; }, 1500);
        click(kCardChip.x(), kCardChip.y());
        QVERIFY2(veskly::test::waitUntil([&] { return count(isTrailOpen) == 1; }, 20000), "the card opened no book");

        program.kill();
        program.waitForFinished(10000);
    }

private:
    // Points of the 1280 × 820 window, sidebar expanded.
    static constexpr QPoint kUpperRow { 560, 110 };
    static constexpr QPoint kGoalCard { 640, 322 };
    // The same x as the goal card and 73 lower, so without the open sheet this click would land on
    // the page beneath.
    static constexpr QPoint kGoalRow45 { 640, 395 };
    static constexpr QPoint kBack { 36, 37 };
    static constexpr QPoint kCardChip { 1185, 274 };
};

QTEST_GUILESS_MAIN(ReadingTrailTest)
#include "test_reading_trail.moc"
