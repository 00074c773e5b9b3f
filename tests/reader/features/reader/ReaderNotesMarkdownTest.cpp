/*
 * Checks the Markdown export of a reader's highlights and thoughts, and the dialog that shows and
 * copies it. Small builders make highlights and notes with fixed 2026 local times, so the
 * generated text can be compared literally, down to dates and blank lines. Most cases pass such
 * highlights straight to buildReaderNotesMarkdown and inspect the returned string without opening
 * a window. The last case needs a visible window and a running event loop: it opens the dialog as
 * a coroutine, clicks its copy button, then reads the clipboard and the snack bar.
 */
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "kit/ModalHost.h"
#include "kit/SnackBar.h"
#include "reader/features/reader/ReaderNotesMarkdown.h"
#include "reader/ui/reader/ReaderNotesMarkdownDialog.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Local time keeps the expected strings independent of the machine's time zone: at(3, 5, 8, 7)
// must print as 2026-03-05 08:07, which a UTC value shown in local time would not do everywhere.
QDateTime at(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Leaves updatedAt, origin, notes and aiThreads at their defaults, so a case sets just what it is
// about. The percentage is a fraction from 0 to 1, and every highlight shares one cfiRange.
Highlight highlight(
    const QString& id, const QString& chapter, const QString& text, double percentage, const QDateTime& created)
{
    Highlight h;
    h.id = id;
    h.bookId = QStringLiteral("1");
    h.cfiRange = QStringLiteral("epubcfi(/6/4!/4/2,/1:0,/1:4)");
    h.text = text;
    h.chapterTitle = chapter;
    h.percentage = percentage;
    h.createdAt = created;
    return h;
}

// The creation time, 1 March 09:00, lies before that of the March highlights; a case that depends
// on when the thought was written has to overwrite createdAt.
HighlightNote note(const QString& content)
{
    HighlightNote n;
    n.id = QStringLiteral("note-1");
    n.content = content;
    n.createdAt = at(3, 1, 9, 0);
    return n;
}

} // namespace

class ReaderNotesMarkdownTest : public QObject {
    Q_OBJECT

private slots:
    // Chapter labels only when they change, "正文" for none, chapter thoughts without a quote,
    // the edited mark and one-decimal progress; counts cover every highlight and thought.
    void buildsTheDocument()
    {
        // 0.0412 exercises the rounding: 4.12 percent has to come out as 4.1%.
        Highlight first = highlight(
            QStringLiteral("hl-1"), QStringLiteral("第一章"), QStringLiteral("天地有万古"), 0.0412, at(3, 5, 8, 7));
        first.notes = { note(QStringLiteral("此身不再得")), note(QStringLiteral("第二条")) };
        // Later than both the highlight's creation and its notes' creation, so this entry carries
        // the edited mark.
        first.updatedAt = at(3, 6, 10, 0);
        const Highlight second = highlight(
            QStringLiteral("hl-2"), QStringLiteral("第一章"), QStringLiteral("人生只百年"), 0.1, at(3, 5, 9, 30));
        // With no chapter title and no quoted text, this entry must fall under the "正文" heading
        // and print its thought without a "> " line.
        Highlight chapter = highlight(QStringLiteral("hl-3"), QString(), QString(), 0.5, at(11, 20, 23, 59));
        chapter.origin = HighlightOrigin::chapter;
        chapter.notes = { note(QStringLiteral("整章读完")) };
        // Returns to the first chapter after "正文", so the "第一章" heading must appear a second time.
        // It is also the oldest entry yet is expected last, which shows that entries are not
        // sorted by creation date.
        const Highlight back = highlight(
            QStringLiteral("hl-4"), QStringLiteral("第一章"), QStringLiteral("此日最易过"), 1.0, at(1, 2, 3, 4));

        const QString md = buildReaderNotesMarkdown(
            QStringLiteral("菜根谭"), QStringLiteral("洪应明"), { first, second, chapter, back }, at(12, 16, 9, 5));
        // The counts are 4 highlights, including the chapter one, and 2 + 0 + 1 + 0 = 3 thoughts.
        // Without the edited mark the spaces on both sides of its slot remain, hence the two
        // spaces before "·"; the comparison is exact, so they matter.
        const QString expected = QStringLiteral("# 《菜根谭》读书笔记\n"
                                                "作者：洪应明\n"
                                                "划线条数：4 条 · 想法批注：3 条\n"
                                                "导出时间：2026-12-16 09:05\n\n"
                                                "---\n\n"
                                                "## 第一章\n\n"
                                                "> 天地有万古\n\n"
                                                "💡 **想法**：此身不再得\n\n"
                                                "💡 **想法**：第二条\n\n"
                                                "—— 2026-03-05 08:07 （已编辑） · 进度 4.1%\n\n"
                                                "> 人生只百年\n\n"
                                                "—— 2026-03-05 09:30  · 进度 10.0%\n\n"
                                                "## 正文\n\n"
                                                "💡 **想法**：整章读完\n\n"
                                                "—— 2026-11-20 23:59  · 进度 50.0%\n\n"
                                                "## 第一章\n\n"
                                                "> 此日最易过\n\n"
                                                "—— 2026-01-02 03:04  · 进度 100.0%\n\n");
        QCOMPARE(md, expected);
    }

    // "（已编辑）" marks a change the reader made to the highlight: a thought written or an AI
    // answer arriving moves the highlight's update time too, but is no edit of it.
    void editedMarkOnlyForChanges_data()
    {
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("edited");
        QTest::newRow("never changed") << QStringLiteral("none") << false;
        QTest::newRow("thought just written") << QStringLiteral("thought") << false;
        QTest::newRow("AI answer arrived") << QStringLiteral("answer") << false;
        QTest::newRow("restyled after its thought") << QStringLiteral("restyled") << true;
        QTest::newRow("thought edited") << QStringLiteral("thought edited") << true;
    }

    // Each history gives the highlight an update time and, where needed, a thought or AI thread
    // that may account for it. "none" matches no branch, so updatedAt stays unset.
    void editedMarkOnlyForChanges()
    {
        QFETCH(QString, history);
        QFETCH(bool, edited);
        Highlight h
            = highlight(QStringLiteral("hl-1"), QStringLiteral("序"), QStringLiteral("一句"), 0, at(3, 5, 8, 7));
        const QDateTime later = at(3, 5, 8, 8);
        HighlightNote thought = note(QStringLiteral("想"));
        thought.createdAt = later;
        if (history == QLatin1String("thought")) {
            h.notes = { thought };
            // Equal to the thought's createdAt, 08:08, so writing the thought explains the update
            // and no mark is due.
            h.updatedAt = later;
        } else if (history == QLatin1String("answer")) {
            AiThread thread;
            thread.id = QStringLiteral("t-1");
            thread.createdAt = at(3, 5, 8, 7);
            thread.updatedAt = later;
            h.aiThreads = { thread };
            // The update time matches the thread's updatedAt, not its createdAt, which is the
            // highlight's own 08:07.
            h.updatedAt = later;
        } else if (history == QLatin1String("restyled")) {
            h.notes = { thought };
            // The thought dates from 08:08 but the highlight changed at 09:00, so something other
            // than writing the thought moved the time.
            h.updatedAt = at(3, 5, 9, 0);
        } else if (history == QLatin1String("thought edited")) {
            // Set before the thought is copied into h.notes; a later change to the local would not
            // reach the highlight. The times agree at 09:00, but this is the thought's update, not
            // its creation, so it counts as an edit.
            thought.updatedAt = at(3, 5, 9, 0);
            h.notes = { thought };
            h.updatedAt = thought.updatedAt;
        }
        // Checks the model's answer and the rendered mark separately, so a failure shows which of
        // the two disagrees with the row.
        QCOMPARE(h.wasEdited(), edited);
        const QString md = buildReaderNotesMarkdown(QStringLiteral("书"), QString(), { h }, at(12, 16, 9, 5));
        QCOMPARE(md.contains(QStringLiteral("（已编辑）")), edited);
    }

    void noAuthorLineAndNothingWithoutHighlights()
    {
        const Highlight h
            = highlight(QStringLiteral("hl-1"), QStringLiteral("序"), QStringLiteral("一句"), 0, at(3, 5, 8, 7));
        const QString md = buildReaderNotesMarkdown(QStringLiteral("书"), QString(), { h }, at(12, 16, 9, 5));
        QVERIFY(md.startsWith(QStringLiteral("# 《书》读书笔记\n划线条数：1 条 · 想法批注：0 条\n")));
        // An empty highlight list gives an empty string, without even the title or author header.
        QVERIFY(buildReaderNotesMarkdown(QStringLiteral("书"), QStringLiteral("某"), {}, at(12, 16, 9, 5)).isEmpty());
    }

    // "复制全部" puts the whole text on the clipboard, closes the dialog and confirms.
    void copyAllCopiesClosesAndConfirms()
    {
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString md = QStringLiteral("# 《书》读书笔记\n> 一句\n");
        bool done = false;
        // The captures live in the closure, not in the coroutine frame, so the lambda is kept in a
        // named local that outlives the suspended coroutine. done turns true once the dialog's
        // task has finished.
        auto shown = [&]() -> QCoro::Task<> {
            co_await showReaderNotesMarkdownDialog(&window, md);
            done = true;
        };
        auto task = shown();
        ModalHost* host = ModalHost::of(&window);
        // The panel can be fetched only after the host has a top entry, so wait for that before
        // dereferencing top().
        QVERIFY(test::waitUntil([&] { return host->top() != nullptr; }));
        auto* dialog = qobject_cast<ReaderNotesMarkdownDialog*>(host->top()->panel());
        QVERIFY(dialog);
        QCOMPARE(dialog->content()->toPlainText(), md);
        QVERIFY(dialog->content()->isReadOnly());
        dialog->copyButton()->click();
        // Closing is observed through the awaited task finishing; the dialog pointer is not used
        // after this point.
        QVERIFY(test::waitUntil([&] { return done; }));
        QCOMPARE(QApplication::clipboard()->text(), md);
        SnackBarHost* snack = SnackBarHost::of(&window);
        QCOMPARE(snack->currentText(), QStringLiteral("已复制 Markdown 笔记到剪贴板"));
        QCOMPARE(snack->currentDurationMs(), 4000);
    }
};

QTEST_MAIN(ReaderNotesMarkdownTest)
#include "ReaderNotesMarkdownTest.moc"
