/*
 * Turns highlights into one Markdown text, writes it to a file and passes that file to the
 * caller's share callback. Both export methods take the same path: drop highlights without
 * content, stop with a message if none remain, fix one moment as the export time, build the text,
 * write the file, log the counts, then share. Exceptions thrown on the way, by the share callback
 * too, end up as a log line and a message for the user, while an empty result means success.
 */
#include "HighlightExportService.h"
#include "ReadingOrder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "account/log/UnifiedLog.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "reader/core/LocalTime.h"
#include "reader/data/BookRepository.h"
#include "reader/data/SafeText.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("HighlightExportService");
const QString kMarkdownMime = QStringLiteral("text/markdown");
// Longest file name (in UTF-8 bytes) that Linux file systems accept.
constexpr int kMaxFileNameBytes = 255;

QString twoDigits(int n)
{
    // Pads to width 2 in base 10 with a zero: 7 becomes "07", 12 stays "12".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString datePart(const QDate& d)
{
    return QString::number(d.year()) + twoDigits(d.month()) + twoDigits(d.day());
}

struct Counts {
    int books = 0;
    int highlights = 0;
    int notes = 0;
    int threads = 0;
    int questions = 0;
};

Counts countOf(const QList<HighlightExportEntry>& entries)
{
    Counts c;
    c.books = int(entries.size());
    for (const HighlightExportEntry& entry : entries) {
        c.highlights += int(entry.highlights.size());
        for (const Highlight& h : entry.highlights) {
            c.notes += int(h.notes.size());
            c.threads += int(h.aiThreads.size());
            // Questions go to the log only; the header of the Markdown text shows the other four
            // counts.
            for (const AiThread& t : h.aiThreads)
                c.questions += t.followUpCount();
        }
    }
    return c;
}

// Both exports filter here before counting, so the totals match the highlights that are written
// out.
QList<Highlight> exportable(const QList<Highlight>& highlights)
{
    QList<Highlight> kept;
    for (const Highlight& h : highlights)
        if (HighlightExportService::_hasContent(h))
            kept.append(h);
    return kept;
}

QString markerOf(HighlightOrigin origin)
{
    switch (origin) {
    case HighlightOrigin::query:
        return QStringLiteral("【释义】");
    case HighlightOrigin::chapter:
        return QStringLiteral("【章末想法】");
    case HighlightOrigin::manual:
        // A manual highlight is the ordinary case and gets no marker, so its heading goes straight
        // from the number to the dash.
        break;
    }
    return {};
}

QString errorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Cuts text (never inside a surrogate pair) until it fits the given number of UTF-8 bytes.
QString fitUtf8(QString text, int maxBytes)
{
    // Measured in bytes but cut by UTF-16 units: "书籍" takes 6 bytes, so a limit of 4 drops one
    // character and leaves "书" with 3. A limit of zero or less ends with an empty text.
    while (!text.isEmpty() && text.toUtf8().size() > maxBytes) {
        text.chop(1);
        // An emoji outside the basic plane is two units. Once its low half is chopped the high
        // half stands alone, which is no valid character, so it goes as well.
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

HighlightExportService& HighlightExportService::instance()
{
    static HighlightExportService service;
    return service;
}

bool HighlightExportService::_hasContent(const Highlight& highlight)
{
    // The passage is trimmed for this test, so one of spaces alone does not count, but a single
    // thought or thread is enough to keep such a highlight.
    return !highlight.text.trimmed().isEmpty() || !highlight.notes.isEmpty() || !highlight.aiThreads.isEmpty();
}

bool HighlightExportService::hasExportableContent(const Book& book) const
{
    for (const Highlight& h : book.highlights)
        if (_hasContent(h))
            return true;
    return false;
}

QString HighlightExportService::_formatDateTime(const QDateTime& time)
{
    const QDateTime local = localTimeOf(time);
    return datePart(local.date()) + QLatin1Char(' ') + twoDigits(local.time().hour()) + QLatin1Char(':')
        + twoDigits(local.time().minute());
}

QString HighlightExportService::_stamp(const QDateTime& time)
{
    const QDateTime local = localTimeOf(time);
    return datePart(local.date()) + QLatin1Char('-') + twoDigits(local.time().hour())
        + twoDigits(local.time().minute());
}

QString HighlightExportService::_libraryFileName(const QDateTime& time)
{
    return QStringLiteral("Veskly划线与释义-") + _stamp(time) + QStringLiteral(".md");
}

QString HighlightExportService::_bookFileName(const QString& title, const QDateTime& time)
{
    // Characters that file systems or shells refuse, and control characters, which would make a
    // name that cannot be written or that hides part of itself.
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\r\\n\\x00-\\x1f\\x7f]+"));
    QString base = QString(title).replace(unsafe, QStringLiteral("_")).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("书籍笔记");
    // Takes 24 bytes: 8 for the "笔记" part with its dashes, 13 for a stamp such as 20240307-0805
    // and 3 for the extension. That leaves 231 bytes for the title, or 77 Chinese characters of 3
    // bytes each.
    const QString suffix = QStringLiteral("-笔记-") + _stamp(time) + QStringLiteral(".md");
    // A very long title would make a name the file system refuses; the title part gives way.
    base = fitUtf8(base, kMaxFileNameBytes - int(suffix.toUtf8().size()));
    return base + suffix;
}

QString HighlightExportService::_writeFile(const QString& fileName, const QString& markdown)
{
    const QDir dir(AppPaths::temporaryDir());
    const QString path = dir.filePath(fileName);
    // The name comes from a book title: it must name a file directly inside the folder.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".")
        || fileName == QLatin1String("..") || QFileInfo(path).absolutePath() != dir.absolutePath())
        throw std::runtime_error(QStringLiteral("导出文件名无效").toStdString());

    // QSaveFile collects the bytes in a temporary file and puts it in place on commit. When an
    // earlier step fails, the throw destroys the object uncommitted, and an older file of the same
    // name stays as it was.
    QSaveFile file(path);
    const QByteArray bytes = markdown.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error((QStringLiteral("无法写入导出文件：") + file.errorString()).toStdString());
    return path;
}

QString HighlightExportService::_buildMarkdown(const QList<HighlightExportEntry>& entries, const QDateTime& exportTime)
{
    const Counts c = countOf(entries);
    QString out;
    auto line = [&out](const QString& text) {
        out += text;
        out += QLatin1Char('\n');
    };
    auto blank = [&out] { out += QLatin1Char('\n'); };

    line(QStringLiteral("# Veskly · 划线与释义导出"));
    line(QStringLiteral("导出时间：") + _formatDateTime(exportTime));
    line(QStringLiteral("共 %1 本书 · %2 条划线 · %3 条想法 · %4 段释义对话")
             .arg(c.books)
             .arg(c.highlights)
             .arg(c.notes)
             .arg(c.threads));
    blank();

    for (const HighlightExportEntry& entry : entries) {
        line(QStringLiteral("## 《") + markdownInline(entry.book.title) + QStringLiteral("》"));
        if (!entry.book.author.isEmpty())
            line(QStringLiteral("作者：") + markdownInline(entry.book.author));
        blank();

        // Empty at the start of each book, so the first highlight writes its chapter heading
        // whatever the title is. Only the previous chapter is remembered: if the order is A, B, A,
        // the heading for A appears twice.
        std::optional<QString> previousChapter;
        // Counts through the whole book and does not restart at a new chapter.
        int number = 0;
        for (const Highlight& h : inReadingOrder(entry.highlights)) {
            ++number;
            // Highlights without a chapter title share the "正文" heading, and no second heading is
            // written between neighbours of that kind.
            const QString chapter = h.chapterTitle.isEmpty() ? QStringLiteral("正文") : h.chapterTitle;
            if (chapter != previousChapter) {
                line(QStringLiteral("### ") + markdownInline(chapter));
                blank();
                previousChapter = chapter;
            }

            // The stored position is a fraction of the book: 0.4567 is printed as 45.7%.
            line(QStringLiteral("#### %1. ").arg(number) + markerOf(h.origin) + QStringLiteral("—— ")
                + _formatDateTime(h.createdAt) + QStringLiteral(" · 进度 ")
                + QString::number(h.percentage * 100, 'f', 1) + QStringLiteral("%"));
            blank();

            const QString passage = h.text.trimmed();
            if (!passage.isEmpty()) {
                line(markdownQuote(passage));
                blank();
            }

            for (const HighlightNote& note : h.notes) {
                line(QStringLiteral("💡 **想法**：") + markdownParagraph(note.content));
                blank();
            }

            for (const AiThread& thread : h.aiThreads) {
                // A thread with no model, or with an empty model name, is labelled "AI".
                const QString model = thread.model && !thread.model->isEmpty() ? *thread.model : QStringLiteral("AI");
                line(QStringLiteral("🤖 **释义对话**（") + markdownInline(model) + QStringLiteral(" · ")
                    + _formatDateTime(thread.createdAt) + QStringLiteral(" · 追问 %1 次").arg(thread.followUpCount())
                    + (thread.status == AiThreadStatus::partial ? QStringLiteral(" · 尾问未答") : QString())
                    + QStringLiteral("）"));
                blank();
                for (const AiMessage& message : thread.messages) {
                    // Blank messages are left out of the text, though the follow-up count in the
                    // thread's heading is taken from the thread itself.
                    if (message.content.trimmed().isEmpty())
                        continue;
                    QString label;
                    if (message.role == AiRole::user)
                        label = QStringLiteral("**问**");
                    else if (message.mode == QStringLiteral("explore"))
                        label = QStringLiteral("**答**（探讨）");
                    else
                        label = QStringLiteral("**答**");
                    line(label + QStringLiteral("：") + markdownParagraph(message.content));
                    blank();
                }
            }

            // An update time equal to the creation time, to the millisecond, means the highlight
            // was not changed later, so no line is written for it.
            if (h.updatedAt && h.updatedAt->toMSecsSinceEpoch() != h.createdAt.toMSecsSinceEpoch()) {
                line(QStringLiteral("（最后更新于 ") + _formatDateTime(*h.updatedAt) + QStringLiteral("）"));
                blank();
            }

            line(QStringLiteral("---"));
            blank();
        }
    }
    return out;
}

QCoro::Task<std::optional<QString>> HighlightExportService::exportLibrary(ShareFile share) const
{
    try {
        const BookRepository repository;
        const QList<Book> books = co_await repository.loadBooks();
        QList<HighlightExportEntry> entries;
        for (const Book& book : books) {
            // The filtered list travels beside the book in the entry. The book still holds its
            // full list, so later steps must read entry.highlights and not entry.book.highlights.
            QList<Highlight> kept = exportable(book.highlights);
            if (!kept.isEmpty())
                entries.append({ book, std::move(kept) });
        }
        if (entries.isEmpty())
            co_return QStringLiteral("暂无可导出的划线数据");

        // Read once and used for both the file name and the export time in the text, so the two
        // cannot fall on different minutes.
        const QDateTime now = Clock::current().now();
        const QString fileName = _libraryFileName(now);
        const QString path = _writeFile(fileName, _buildMarkdown(entries, now));

        const Counts c = countOf(entries);
        // Logged once the file is written and before it is shared, so the record also exists for
        // an export whose sharing then fails. It holds counts and none of the highlighted text.
        UnifiedLog::behavior(QStringLiteral("highlight_export"),
            { .output = nlohmann::ordered_json { { "books", c.books }, { "highlights", c.highlights },
                  { "notes", c.notes }, { "threads", c.threads }, { "questions", c.questions } } });

        const ShareFileRequest request { path, kMarkdownMime, QStringLiteral("Veskly划线与释义导出"), fileName };
        QCoro::Task<> sharing = share(request);
        co_await std::move(sharing);
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("export failed: ") + errorText(e));
        co_return QStringLiteral("导出失败：") + errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HighlightExportService::exportBook(Book book, ShareFile share) const
{
    try {
        QList<Highlight> kept = exportable(book.highlights);
        // Tested before the clock is read or a file is written, so a book without content leaves
        // nothing in the temporary folder.
        if (kept.isEmpty())
            co_return QStringLiteral("本书暂无可导出的笔记数据");

        const QDateTime now = Clock::current().now();
        const QString fileName = _bookFileName(book.title, now);
        const QList<HighlightExportEntry> entries { { book, std::move(kept) } };
        const QString path = _writeFile(fileName, _buildMarkdown(entries, now));

        const Counts c = countOf(entries);
        UnifiedLog::behavior(QStringLiteral("highlight_export"),
            { .output
                = nlohmann::ordered_json { { "scope", "single_book" }, { "books", 1 }, { "highlights", c.highlights },
                    { "notes", c.notes }, { "threads", c.threads }, { "questions", c.questions } } });

        // The share title carries the book's title unchanged, while fileName holds the version
        // cleaned and shortened for the file system.
        const ShareFileRequest request { path, kMarkdownMime,
            QStringLiteral("《") + book.title + QStringLiteral("》读书笔记"), fileName };
        QCoro::Task<> sharing = share(request);
        co_await std::move(sharing);
    } catch (const std::exception& e) {
        UnifiedLog::error(kTag, QStringLiteral("export book failed: ") + errorText(e));
        co_return QStringLiteral("导出失败：") + errorText(e);
    }
    co_return std::nullopt;
}

} // namespace veskly
