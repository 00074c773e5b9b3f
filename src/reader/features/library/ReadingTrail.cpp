/*
 * Turns the day's activity records, or without any the day's sparks, into cards, and words the
 * lines shown around them. The two factories fill the same kind of item, so the text helpers can
 * work on a card without knowing its source. Actions hold copies of the books and highlights they
 * need and stay usable after the list is replaced. The helpers work only from their arguments: the
 * summary, the goal, the item or the time.
 */
#include "ReadingTrail.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

#include "reader/core/LocalTime.h"

namespace veskly {

namespace {

using Json = nlohmann::json;

// The payload's text fields; a missing, broken or non-object payload reads as empty.
struct Payload {
    // Starts as an object so that a lookup in an empty payload simply finds nothing.
    Json json = Json::object();

    // A missing key and a value that isn't a string both give nullopt. An empty string is returned
    // as it is, so value_or in the callers doesn't replace it.
    std::optional<QString> text(const char* key) const
    {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    }
};

Payload decodePayload(const std::optional<QString>& raw)
{
    Payload p;
    if (!raw || raw->isEmpty())
        return p;
    // With exceptions turned off, broken text comes back as a discarded value. Valid JSON that
    // isn't an object, such as [1], is ignored too.
    Json parsed = Json::parse(raw->toStdString(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object())
        p.json = std::move(parsed);
    return p;
}

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

QString percentText(double percentage)
{
    return QString::number(percentage * 100.0, 'f', 1);
}

// Rounds a started minute up: 1 and 60 seconds give 1, 61 gives 2.
qint64 ceilMinutes(qint64 seconds)
{
    return seconds <= 0 ? 0 : (seconds + 59) / 60;
}

} // namespace

ReadingTrailActivityItem ReadingTrailActivityItem::fromSpark(const ReadingSpark& spark, SparkCallback onSpark)
{
    ReadingTrailActivityItem item;
    // Decides the whole shape of the card: a blank thought is shown as a plain highlight, with the
    // passage as main text and no quote.
    const bool hasNote = spark.hasNote();
    item.kind = hasNote ? UserActivityType::sparkNote : UserActivityType::sparkHighlight;
    item.bookTitle = spark.book->title;
    item.time = spark.time();
    item.mainText = hasNote ? spark.note->content : spark.highlight->text;
    if (hasNote)
        item.quote = spark.highlight->text;
    item.chapterTitle = spark.highlight->chapterTitle;
    item.percentage = spark.highlight->percentage;
    item.actionLabel = QStringLiteral("回到书中");
    if (onSpark) {
        // The card outlives the book list the spark points into: the action keeps its own copies.
        struct Held {
            Book book;
            Highlight highlight;
            std::optional<HighlightNote> note;
        };
        // Shared, so copies of the action use one set of copied data.
        auto held = std::make_shared<const Held>(Held {
            *spark.book, *spark.highlight, spark.note ? std::optional<HighlightNote>(*spark.note) : std::nullopt });
        const qint64 timeMs = spark.timeMs;
        item.action = [onSpark, held, timeMs] {
            // Rebuilt at each call with pointers into the held copies; they stay good only while
            // the action or a copy of it lives.
            const ReadingSpark copy { &held->book, &held->highlight, held->note ? &*held->note : nullptr, timeMs };
            onSpark(copy);
        };
    }
    return item;
}

// A record can name a book that is no longer in the list. The card is then still made from what
// the record holds, but gets no action and no percentage.
ReadingTrailActivityItem ReadingTrailActivityItem::fromActivity(
    const UserActivity& activity, const QList<Book>& books, OpenBook openBook, OpenNotebook openNotebook)
{
    ReadingTrailActivityItem item;
    item.kind = UserActivityType::fromKey(activity.type);

    const Book* book = nullptr;
    if (activity.bookId) {
        for (const Book& b : books) {
            if (b.id == *activity.bookId) {
                book = &b;
                break;
            }
        }
    }
    // The recorded title wins over the current one, so a renamed book keeps its earlier title on
    // the card.
    QString title = QStringLiteral("未知书籍");
    if (nonEmpty(activity.bookTitle))
        title = *activity.bookTitle;
    else if (book)
        title = book->title;
    item.bookTitle = title;
    item.time = localTimeFromMs(activity.timestampMs);

    const Payload payload = decodePayload(activity.payloadJson);
    const Highlight* highlight = nullptr;
    // Only the spark kinds look for a highlight. If it isn't found, the book can still be opened,
    // but without a position.
    if (book && (item.kind == UserActivityType::sparkNote || item.kind == UserActivityType::sparkHighlight)) {
        if (const auto id = payload.text("highlightId")) {
            for (const Highlight& h : book->highlights) {
                if (h.id == *id) {
                    highlight = &h;
                    break;
                }
            }
        }
    }

    // What the action opens, copied now: the card may outlive the list it was made from.
    std::optional<Book> target = book ? std::optional<Book>(*book) : std::nullopt;
    std::optional<QString> position = highlight ? std::optional<QString>(highlight->cfiRange) : std::nullopt;
    // The references serve only during this call; the stored action captures its book and position
    // by value. Without a book or a callback the action stays empty.
    const auto openAt = [&](std::optional<QString> at) {
        if (target && openBook)
            item.action = [openBook, b = *target, at] { openBook(b, at); };
    };

    switch (item.kind) {
    case UserActivityType::bookAdded: {
        item.mainText = QStringLiteral("把《") + title + QStringLiteral("》收录到了书架");
        const auto author = payload.text("author");
        item.quote = nonEmpty(author) ? QStringLiteral("作者：") + *author + QStringLiteral(" · 静候开卷")
                                      : QStringLiteral("静候开卷，开启一段新探索");
        item.actionLabel = QStringLiteral("开始阅读");
        openAt(std::nullopt);
        break;
    }
    case UserActivityType::sparkNote:
        // The summary stands in only when the payload has no such text.
        item.mainText = payload.text("noteContent").value_or(activity.summary);
        item.quote = payload.text("quoteText");
        item.chapterTitle = payload.text("chapterTitle");
        if (highlight)
            item.percentage = highlight->percentage;
        item.actionLabel = QStringLiteral("回到书中");
        openAt(position);
        break;
    case UserActivityType::sparkHighlight:
        item.mainText = payload.text("quoteText").value_or(activity.summary);
        item.chapterTitle = payload.text("chapterTitle");
        if (highlight)
            item.percentage = highlight->percentage;
        item.actionLabel = QStringLiteral("回到书中");
        openAt(position);
        break;
    // The one kind whose action leads to the notebook instead of into the book.
    case UserActivityType::bookCompleted:
        item.mainText = QStringLiteral("读完了《") + title + QStringLiteral("》· 达成通读里程碑");
        item.quote = QStringLiteral("时光不负，静心致远");
        item.actionLabel = QStringLiteral("回顾笔记");
        if (target && openNotebook)
            item.action = [openNotebook, b = *target] { openNotebook(b); };
        break;
    case UserActivityType::quoteShared:
        item.mainText = QStringLiteral("分享了《") + title + QStringLiteral("》的书摘");
        item.quote = payload.text("quoteText").value_or(activity.summary);
        item.actionLabel = QStringLiteral("回到书中");
        openAt(std::nullopt);
        break;
    }
    return item;
}

// The two sources are never mixed: a single activity record is enough to leave out all sparks. The
// records are taken as given, without a check against now, which limits only the sparks.
QList<ReadingTrailActivityItem> buildTrailCards(const QList<UserActivity>& todayActivities, const QList<Book>& books,
    const QDateTime& now, ReadingTrailActivityItem::OpenBook openBook,
    ReadingTrailActivityItem::OpenNotebook openNotebook, ReadingTrailActivityItem::SparkCallback onSpark)
{
    QList<ReadingTrailActivityItem> cards;
    for (const UserActivity& activity : todayActivities)
        cards.append(ReadingTrailActivityItem::fromActivity(activity, books, openBook, openNotebook));
    if (!cards.isEmpty())
        return cards;
    // A spark points into the list it was made from; its callback gets a copy of what it needs.
    const std::vector<ReadingSpark> today = ReadingSpark::filterToday(ReadingSpark::fromBooks(books), now);
    for (const ReadingSpark& spark : today)
        cards.append(ReadingTrailActivityItem::fromSpark(spark, onSpark));
    return cards;
}

// Without a goal, minutes are rounded up, so 30 seconds already show as 1. With a goal they are
// rounded down: 1799 seconds give 29 against a goal of 30, where rounding up would show 30 a
// second too early.
ReadingTrailTexts::TodayLine ReadingTrailTexts::_buildTodayLine(const DailyReadingSummary& summary, int goalMinutes)
{
    TodayLine line;
    const qint64 s = summary.todaySeconds;
    const QString minutes = QStringLiteral("分钟");
    if (!_hasGoal(goalMinutes)) {
        if (!summary.hasAnyRecord || s <= 0) {
            line.plain = true;
            line.plainText = summary.hasAnyRecord ? QStringLiteral("今日尚未开卷") : QStringLiteral("开启Veskly第一天");
            return line;
        }
        line.prefix = QStringLiteral("今日已读 ");
        const qint64 m = ceilMinutes(s);
        if (m < 60) {
            line.number = QString::number(m);
            line.unit = minutes;
        } else {
            // Whole hours lose the decimal: 120 minutes give "2", 90 give "1.5". The switch
            // follows the rounded minutes, so 3541 seconds already count as 60 and show as one
            // hour.
            line.number = m % 60 == 0 ? QString::number(m / 60) : QString::number(double(m) / 60.0, 'f', 1);
            line.unit = QStringLiteral("小时");
        }
        return line;
    }
    line.prefix = QStringLiteral("今日 ");
    const qint64 down = s <= 0 ? 0 : s / 60;
    // Once the goal is reached, the part after the slash is dropped.
    line.number = _isGoalAchieved(goalMinutes, s)
        ? QString::number(down)
        : QString::number(down) + QStringLiteral(" / ") + QString::number(goalMinutes);
    line.unit = minutes;
    return line;
}

// The tests run from the least reading to the most, and the first match decides: no record at all,
// no streak, a streak without reading today, then today's result.
QString ReadingTrailTexts::_streakLine(const DailyReadingSummary& summary, int goalMinutes)
{
    if (!summary.hasAnyRecord)
        return QStringLiteral("挑一本好书，静心开卷");
    const int n = summary.streakDays;
    if (n <= 0)
        return QStringLiteral("静心阅读，随时重新开始");
    const QString streak = QStringLiteral("已连续阅读 ") + QString::number(n) + QStringLiteral(" 天");
    const qint64 s = summary.todaySeconds;
    if (s <= 0)
        return streak + QStringLiteral(" · 待续");
    // Uses the same rounding as the today line, so the added words appear at the minute where that
    // line turns to hours.
    if (!_hasGoal(goalMinutes))
        return ceilMinutes(s) >= 60 ? streak + QStringLiteral(" · 渐入佳境") : streak;
    return _isGoalAchieved(goalMinutes, s) ? streak + QStringLiteral(" · 今日已达成") : streak;
}

QString ReadingTrailTexts::weekdayLabel(const QDate& date)
{
    static const QString labels[] = { QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
        QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("日") };
    // Qt counts from 1 for Monday to 7 for Sunday and gives 0 for an invalid date, which ends as
    // an empty label.
    const int day = date.dayOfWeek();
    return day >= 1 && day <= 7 ? labels[day - 1] : QString();
}

QList<ReadingTrailTexts::FootprintDot> ReadingTrailTexts::_buildFootprintMatrix(
    const DailyReadingSummary& summary, int goalMinutes)
{
    QList<FootprintDot> dots;
    if (summary.footprints.isEmpty())
        return dots;
    // Today is the date of the last footprint, not the clock's, so the list must end with the
    // current day.
    const QDate today = summary.footprints.last().date.date();
    const bool achieved = _isGoalAchieved(goalMinutes, summary.todaySeconds);
    for (const DayFootprint& day : summary.footprints) {
        FootprintDot dot;
        dot.label = weekdayLabel(day.date.date());
        dot.seconds = day.seconds;
        dot.isToday = day.date.date() == today;
        dot.goalMet = achieved;
        const bool read = day.seconds > 0;
        // The goal affects only today's mark: a ring without reading, a seal when achieved, a dot
        // in between. Other days show just whether there was reading.
        if (dot.isToday)
            dot.mark = !read ? FootprintMark::emptyRing : (achieved ? FootprintMark::seal : FootprintMark::todayDot);
        else
            dot.mark = read ? FootprintMark::readDot : FootprintMark::faintDot;
        dots.append(dot);
    }
    return dots;
}

QString ReadingTrailTexts::_formatSparkTime(const QDateTime& time, const QDateTime& now)
{
    // 59 seconds still count as just now, 60 give one minute, and 3600 switch to the clock time. A
    // time after now is negative and falls into the first case. The clock time carries no date.
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("刚刚");
    if (seconds / 60 < 60)
        return QString::number(seconds / 60) + QStringLiteral("分钟前");
    return localTimeOf(time).toString(QStringLiteral("HH:mm"));
}

QString ReadingTrailTexts::_resolveFooterInfo(const ReadingTrailActivityItem& item)
{
    // The chapter comes first, with the percentage added if known: a chapter at 0.125 ends in
    // "12.5%". The fixed words per kind are used only when both are absent.
    if (nonEmpty(item.chapterTitle)) {
        QString text = *item.chapterTitle;
        if (item.percentage)
            text += QStringLiteral(" · ") + percentText(*item.percentage) + QLatin1Char('%');
        return text;
    }
    if (item.percentage)
        return QStringLiteral("全书进度 ") + percentText(*item.percentage) + QLatin1Char('%');
    switch (item.kind) {
    case UserActivityType::bookAdded:
        return QStringLiteral("今日新入库");
    case UserActivityType::bookCompleted:
        return QStringLiteral("通读里程碑");
    case UserActivityType::quoteShared:
        return QStringLiteral("书摘出岫");
    // These have no fixed words, so without chapter and percentage the footer is empty.
    case UserActivityType::sparkNote:
    case UserActivityType::sparkHighlight:
        break;
    }
    return {};
}

ReadingTrailTexts::ActionIcon ReadingTrailTexts::_resolveActionIcon(UserActivityType kind)
{
    switch (kind) {
    case UserActivityType::bookAdded:
        return ActionIcon::play;
    case UserActivityType::bookCompleted:
        return ActionIcon::openBook;
    // Covers sparks and shared quotes, and would also take in a kind added later.
    default:
        return ActionIcon::bookPages;
    }
}

// The index counts from 0: index 0 of 3 gives "1/3". A single card needs no position.
std::optional<QString> ReadingTrailTexts::pillText(int index, int count)
{
    if (count < 2)
        return std::nullopt;
    return QString::number(index + 1) + QLatin1Char('/') + QString::number(count);
}

QString ReadingTrailTexts::linkText(int count)
{
    return count >= 2 ? QStringLiteral("全部") : QStringLiteral("动态");
}

// Holds the same sentences fromActivity sets as quotes for these two kinds, so a change of wording
// has to be made in both places.
std::optional<QString> ReadingTrailTexts::fallbackQuote(UserActivityType kind)
{
    switch (kind) {
    case UserActivityType::bookAdded:
        return QStringLiteral("静候开卷，开启一段新探索");
    case UserActivityType::bookCompleted:
        return QStringLiteral("时光不负，静心致远");
    default:
        return std::nullopt;
    }
}

} // namespace veskly
