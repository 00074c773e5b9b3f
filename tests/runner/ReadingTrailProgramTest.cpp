/*
 * Writes a stored goal, a reading session and later an activity row to disk itself, so the program
 * finds them as leftovers of earlier use. The slots depend on their order: initTestCase prepares
 * the folders before the first start, and the test slot kills that start once both books are
 * imported, adds the activity, and starts again. Input goes in as clicks on named targets. Results
 * are read from outside the process, through log entries counted by the static predicates and
 * through the preferences file, so each check polls with a time limit.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/data/UserActivity.h"
#include "support/RealProgram.h"
#include "support/TestSupport.h"

// The real program on a display, driven by the mouse: the shelf's reading trail banner opens the
// statistics page, the daily goal is set there through its sheet, and back on the shelf the
// banner's activity card opens its book.
class ReadingTrailProgramTest : public QObject {
    Q_OBJECT

    veskly::test::RealProgram app { QStringLiteral(VESKLY_BIN) };

    QString dataDir() const { return app.supportDir(); }

    int count(const std::function<bool(const nlohmann::ordered_json&)>& pred) const { return int(app.countLog(pred)); }

    // The contains() check has to come before e["input"]: operator[] on a const JSON object must
    // not be given a missing key.
    static bool isStarterImport(const nlohmann::ordered_json& e)
    {
        return e.value("op", "") == "book_import" && e.contains("input") && e["input"].value("source", "") == "bundled"
            && e["input"].contains("title");
    }
    // rfind with position 0 is a prefix test. The comma closes the number, so "loaded: rows=1,
    // ..." matches while "loaded: rows=12, ..." does not. The one row is the session seeded in
    // initTestCase.
    static bool isStatsLoaded(const nlohmann::ordered_json& e)
    {
        return e.value("tag", "") == "ReadingStats" && e.value("message", "").rfind("loaded: rows=1,", 0) == 0;
    }
    static bool isTrailOpen(const nlohmann::ordered_json& e)
    {
        return e.value("op", "") == "book_open" && e.contains("input")
            && e["input"].value("source", "") == "trail_banner";
    }

    // Parses twice, because the settings are JSON text held in a string inside the preferences
    // JSON. A file that is missing or doesn't parse gives nullopt instead of an exception, so the
    // caller can simply ask again on its next poll.
    std::optional<int> storedGoal() const
    {
        QFile prefs(dataDir() + QStringLiteral("/preferences.json"));
        if (!prefs.open(QIODevice::ReadOnly))
            return std::nullopt;
        const auto json = nlohmann::json::parse(prefs.readAll().toStdString(), nullptr, false);
        if (!json.is_object() || !json.contains("reader_vesk.global_settings"))
            return std::nullopt;
        const auto settings
            = nlohmann::json::parse(json["reader_vesk.global_settings"].get<std::string>(), nullptr, false);
        if (!settings.is_object() || !settings.contains("dailyGoalMinutes"))
            return std::nullopt;
        return settings["dailyGoalMinutes"].get<int>();
    }

private Q_SLOTS:
    // A user who consented before and set a 30-minute goal; 20 minutes read today.
    void initTestCase()
    {
        // One call makes both folders: the preferences file goes into the parent, the database
        // into VeskBook.
        QVERIFY(QDir().mkpath(dataDir() + QStringLiteral("/VeskBook")));
        veskly::PreferenceStore prefs(dataDir() + QStringLiteral("/preferences.json"));
        QVERIFY(veskly::test::await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true)));
        QVERIFY(veskly::test::await(prefs.setString(
            QStringLiteral("reader_vesk.global_settings"), QStringLiteral(R"({"dailyGoalMinutes":30})"))));
        veskly::AppDatabase db([dir = dataDir()] { return dir + QStringLiteral("/VeskBook/reader.sqlite"); });
        std::function<void(veskly::db::Connection&)> seed = [](veskly::db::Connection& c) {
            const QDateTime now = QDateTime::currentDateTime();
            // The span and the stored duration must agree: 1200 seconds back from now is the 20
            // minutes given as 1200 in the row.
            const QDateTime start = now.addSecs(-1200);
            auto row = veskly::ReadingSessionsCompanion::insert(QStringLiteral("s1"), QStringLiteral("gone"),
                QStringLiteral("旧书"), veskly::ReadingStatsRepository::_dateKey(start), start.toMSecsSinceEpoch(),
                now.toMSecsSinceEpoch(), 1200);
            c.upsert(row.toCompanion());
        };
        // Waits for the write to end; db and prefs are then closed with this function, before the
        // program is first started.
        veskly::test::await(db.run<void>(std::move(seed)));
    }

    void bannerStatsGoalAndCard()
    {
        // A first start imports the two starter books; then one of them gets an activity of today,
        // which the banner shows as its card at the next start.
        app.start();
        QVERIFY2(veskly::test::waitUntil([&] { return count(isStarterImport) == 2; }, 60000), "no starter books");
        // The program is ended before its files are touched, so it neither holds the database nor
        // rewrites the preferences while the test works on them.
        app.kill9();
        // With exceptions off, a missing or malformed list becomes a discarded value, which the
        // is_array() check below turns into a failed test.
        const auto books
            = nlohmann::json::parse(veskly::PreferenceStore(dataDir() + QStringLiteral("/preferences.json"))
                                        .getString(QStringLiteral("reader_vesk.books.v1"))
                                        .value_or(QString())
                                        .toStdString(),
                nullptr, false);
        QVERIFY(books.is_array() && books.size() == 2);
        {
            // The block closes this connection before the second start.
            veskly::AppDatabase db([dir = dataDir()] { return dir + QStringLiteral("/VeskBook/reader.sqlite"); });
            const QString id = QString::fromStdString(books[0]["id"].get<std::string>());
            const QString title = QString::fromStdString(books[0]["title"].get<std::string>());
            std::function<void(veskly::db::Connection&)> seed = [id, title](veskly::db::Connection& c) {
                const QDateTime now = QDateTime::currentDateTime();
                auto row
                    = veskly::UserActivitiesCompanion::insert(QStringLiteral("act-1"), QStringLiteral("book_added"),
                        now.date().toString(Qt::ISODate), now.toMSecsSinceEpoch() - 60000, QStringLiteral("收录"));
                // The id and title come from a book that is really stored, so the card has
                // something to open.
                row.bookId = std::optional<QString>(id);
                row.bookTitle = std::optional<QString>(title);
                c.upsert(row.toCompanion());
            };
            veskly::test::await(db.run<void>(std::move(seed)));
        }

        QVERIFY(!app.startShown().isEmpty());

        // The banner's upper row opens the statistics page.
        const veskly::test::RealProgram::Target banner { QStringLiteral("ReadingTrailBanner"), {},
            QStringLiteral("upperRow") };
        QVERIFY(app.click(banner));
        QVERIFY2(veskly::test::waitUntil([&] { return count(isStatsLoaded) == 1; }, 20000),
            "the statistics page did not load");

        // The goal card opens the sheet; "45 分钟" is among its rows.
        QVERIFY(app.click(QStringLiteral("StatsGoalCard")));
        QVERIFY(app.click({ QStringLiteral("SettingsSelectBottomSheet"), {}, QStringLiteral("45 分钟") }));
        // The seeded goal was 30, so 45 can only come from the click. In the failure message -1
        // stands for no readable goal.
        QVERIFY2(veskly::test::waitUntil([&] { return storedGoal() == 45; }, 10000),
            qPrintable(QStringLiteral("goal stored: %1").arg(storedGoal().value_or(-1))));

        // Back to the shelf once the sheet has gone; the card's "开始阅读" opens its book.
        QVERIFY(app.waitForGone({ QStringLiteral("SettingsSelectBottomSheet") }));
        QVERIFY(app.click(QStringLiteral("ReadingStatsBack")));
        QVERIFY(app.click({ QStringLiteral("ReadingTrailBanner"), {}, QStringLiteral("chip") }));
        QVERIFY2(veskly::test::waitUntil([&] { return count(isTrailOpen) == 1; }, 20000), "the card opened no book");
        app.kill9();
    }
};

// A core application is enough here, since the windows belong to the other process.
QTEST_GUILESS_MAIN(ReadingTrailProgramTest)
#include "ReadingTrailProgramTest.moc"
