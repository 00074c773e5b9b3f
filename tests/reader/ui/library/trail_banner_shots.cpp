// Not a test: renders the reading trail banner in its states, day and night, to PNG files for a
// look by eye.  trail_banner_shots <output folder>
#include <QApplication>
#include <QDir>

#include "reader/core/AppTheme.h"
#include "reader/ui/library/ReadingTrailBanner.h"

using namespace veskly;

namespace {

// Builds the seven days ending today. The week argument holds the six days before today, oldest
// first, and today's seconds come from their own argument. The streak is taken as given and not
// worked out from the days.
DailyReadingSummary summary(bool any, qint64 today, int streak, QList<qint64> week)
{
    DailyReadingSummary s;
    s.hasAnyRecord = any;
    s.todaySeconds = today;
    s.streakDays = streak;
    const QDate last = QDate::currentDate();
    // i counts days back: 6 reads week[0], 1 reads week[5], and 0 takes today. An empty week is
    // allowed, because QList::value gives 0 for an index outside the list.
    for (int i = 6; i >= 0; --i)
        s.footprints.append({ last.addDays(-i).startOfDay(), i == 0 ? today : week.value(6 - i) });
    return s;
}

// The time is counted back from now, so 0 minutes means this moment. The action does nothing,
// since the cards are only drawn here.
ReadingTrailActivityItem item(UserActivityType kind, QString title, QString main, std::optional<QString> quote,
    std::optional<QString> chapter, std::optional<double> percentage, QString label, int minutesAgo)
{
    ReadingTrailActivityItem i;
    i.kind = kind;
    i.bookTitle = std::move(title);
    i.time = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    i.mainText = std::move(main);
    i.quote = std::move(quote);
    i.chapterTitle = std::move(chapter);
    i.percentage = percentage;
    i.actionLabel = std::move(label);
    i.action = [] {};
    return i;
}

} // namespace

// Draws five states in two themes, ten pictures, without running an event loop. With no argument
// they go to the current directory.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // The order matters, because the states below pick a card by its index as their page.
    const QList<ReadingTrailActivityItem> cards {
        item(UserActivityType::sparkHighlight, QStringLiteral("菜根谭"),
            QStringLiteral(
                "咬得菜根，百事可做。一段足够长的划线，长到要在第二行用省略号收尾，才能看出两行的排法是否妥当。"),
            std::nullopt, QStringLiteral("前集"), 0.1234, QStringLiteral("回到书中"), 3),
        item(UserActivityType::bookAdded, QStringLiteral("遇见未知的自己"),
            QStringLiteral("把《遇见未知的自己》收录到了书架"), QStringLiteral("作者：张德芬 · 静候开卷"), std::nullopt,
            std::nullopt, QStringLiteral("开始阅读"), 90),
        item(UserActivityType::bookCompleted, QStringLiteral("菜根谭"),
            QStringLiteral("读完了《菜根谭》· 达成通读里程碑"), QStringLiteral("时光不负，静心致远"), std::nullopt,
            std::nullopt, QStringLiteral("回顾笔记"), 200),
        item(UserActivityType::quoteShared, QStringLiteral("菜根谭"), QStringLiteral("分享了《菜根谭》的书摘"),
            QStringLiteral("静坐观心，真妄毕现"), std::nullopt, std::nullopt, QStringLiteral("回到书中"), 0),
    };
    // The goal is in minutes while the summary counts seconds, and 0 stands for no goal.
    struct State {
        const char* name;
        DailyReadingSummary summary;
        int goal;
        QList<ReadingTrailActivityItem> cards;
        int page;
    };
    // 1799 and 1800 seconds lie on either side of the 30-minute goal (30 * 60 = 1800). The last
    // state has nothing read today after three days with reading.
    const QList<State> states {
        { "first-day", summary(false, 0, 0, {}), 0, {}, 0 },
        { "no-goal-hours", summary(true, 5400, 2, { 0, 600, 1200, 0, 3000, 900 }), 0, { cards[0] }, 0 },
        { "goal-short", summary(true, 1799, 1, { 0, 0, 0, 0, 0, 0 }), 30, cards, 1 },
        { "goal-met", summary(true, 1800, 4, { 60, 0, 900, 1800, 3600, 60 }), 30, cards, 2 },
        { "streak-waiting", summary(true, 0, 3, { 0, 0, 0, 600, 900, 1200 }), 30, cards, 3 },
    };
    for (const bool dark : { false, true }) {
        // The theme is switched before the banner is built, and the palette gives the frame behind
        // it the matching background.
        ActiveTheme::instance().set(dark ? AppTheme::dark() : AppTheme::light());
        app.setPalette(ActiveTheme::current().palette());
        for (const State& s : states) {
            QWidget frame;
            frame.setAutoFillBackground(true);
            frame.resize(860, 260);
            // The frame owns the banner, so both are gone before the next state is drawn.
            auto* banner = new ReadingTrailBanner(&frame);
            // The values go in first, because the page number refers to these cards. The width of
            // 812 leaves 24 pixels free on both sides of the 860-wide frame.
            banner->setValues(s.summary, s.cards, s.goal);
            banner->setGeometry(24, 0, 812, banner->height());
            banner->setPage(s.page, false);
            // Fits the frame to the banner's final height, so the picture has no empty strip below
            // it.
            frame.resize(860, banner->height());
            frame.grab().save(
                QStringLiteral("%1/banner-%2-%3.png")
                    .arg(out, QLatin1String(s.name), dark ? QStringLiteral("night") : QStringLiteral("day")));
        }
    }
    return 0;
}
