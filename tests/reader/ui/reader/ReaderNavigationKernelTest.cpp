// Moving about a book on the reading page, end to end against the real reader kernel in the web
// engine: full-text search and the way back, the contents side panel and bookmarks, the page keys
// and note previews.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QListView>
#include <QTest>
#include <QTextBrowser>
#include <QWebEnginePage>

#include <functional>

#include "support/EpubBuilder.h"
#include "reader/support/KernelPageSupport.h"
#include "kit/ModalHost.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "reader/data/BookRepository.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/reader/LinkPreviewPanel.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/web/WebViewReaderBridge.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::builtAssets;
using veskly::test::evaluate;
using veskly::test::waitUntil;

namespace {

// The chapter frames the reader sees; the kernel keeps hidden ones for measuring pages.
const char* const kShownFrames = "#stage .vk-viewer:not(.vk-measure):not(.vk-pending) iframe";

// Whether `text` stands on the page the reader sees now, not merely somewhere in a loaded chapter.
bool textOnScreen(ReaderScreen* screen, const QString& text)
{
    const QString script = QStringLiteral(
        "(function (word) {"
        "  const stage = document.getElementById('stage').getBoundingClientRect();"
        "  for (const f of document.querySelectorAll('%1')) {"
        "    const d = f.contentDocument; if (!d || !d.body) continue;"
        "    const frame = f.getBoundingClientRect();"
        "    const w = d.createTreeWalker(d.body, NodeFilter.SHOW_TEXT);"
        "    for (let n = w.nextNode(); n; n = w.nextNode()) {"
        "      const i = n.nodeValue.indexOf(word); if (i < 0) continue;"
        "      const r = d.createRange(); r.setStart(n, i); r.setEnd(n, i + word.length);"
        "      const b = r.getBoundingClientRect();"
        "      const x = frame.left + b.left + b.width / 2, y = frame.top + b.top + b.height / 2;"
        "      if (x > stage.left && x < stage.right && y > stage.top && y < stage.bottom) return true;"
        "    }"
        "  }"
        "  return false; })(%2)")
                               .arg(QLatin1String(kShownFrames), QStringLiteral("\"%1\"").arg(text));
    return evaluate(screen, script).toBool();
}

// The centre of the first element matching `selector` that shows on the page, in the web view's
// own coordinates; none when it does not show.
std::optional<QPoint> elementOnScreen(ReaderScreen* screen, const QString& selector)
{
    const QVariantList xy = evaluate(screen,
        QStringLiteral("(function () {"
                       "  const stage = document.getElementById('stage').getBoundingClientRect();"
                       "  for (const f of document.querySelectorAll('%1')) {"
                       "    const d = f.contentDocument; if (!d) continue;"
                       "    const e = d.querySelector('%2'); if (!e) continue;"
                       "    const frame = f.getBoundingClientRect(); const b = e.getBoundingClientRect();"
                       "    const x = frame.left + b.left + b.width / 2, y = frame.top + b.top + b.height / 2;"
                       "    if (x > stage.left && x < stage.right && y > stage.top && y < stage.bottom) return [x, y];"
                       "  }"
                       "  return []; })()")
            .arg(QLatin1String(kShownFrames), selector))
                                .toList();
    if (xy.size() != 2)
        return std::nullopt;
    return QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
}

void clickWebView(ReaderScreen* screen, QPoint p)
{
    QWidget* view = screen->state()->bridge()->view();
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mousePress(target, Qt::LeftButton, {}, p);
    QTest::qWait(40);
    QTest::mouseRelease(target, Qt::LeftButton, {}, p);
}

// A key as the reader types it: to the widget holding the focus, which on the page is mostly the
// web view.
void press(ReaderScreen* screen, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused && focused->window() == screen->window() ? focused : screen, key, modifiers);
}

void clickRow(QAbstractItemView* list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    QVERIFY(index.isValid());
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

void clickTab(QTabBar* tabs, int index)
{
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

QString chapterOf(const ReaderScreenState* s)
{
    return s->chapterTitle().value_or(QStringLiteral("<none>"));
}

QString snackText(ReaderScreen* screen)
{
    SnackBarHost* bar = SnackBarHost::of(screen);
    return bar->isShowing() ? bar->currentText() : QString();
}

// Where the page is, as the reader would describe it.
struct Place {
    QString chapter;
    int page = 0;
    bool operator==(const Place&) const = default;
};

Place placeOf(const ReaderScreenState* s)
{
    return { chapterOf(s), s->chapterPage() };
}

QString describe(const Place& p)
{
    return p.chapter + QStringLiteral(" p.") + QString::number(p.page);
}

} // namespace

class ReaderNavigationKernelTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    std::unique_ptr<FakeClock> m_clock;

    Book importBook(const QString& title, int chapters, int paragraphs, const test::EpubExtras& extras = {})
    {
        QStringList titles;
        for (int i = 1; i <= chapters; ++i)
            titles << QStringLiteral("第%1章").arg(i);
        const QString path = m_files.filePath(title + QStringLiteral(".epub"));
        test::writeFile(path, test::makeEpub(title, titles, paragraphs, extras));
        return await(BookRepository().importBook(path));
    }

    // Opens the page and waits until the first page shows and the kernel has measured the book,
    // so that no late report of its own moves the page or counts against a jump's way back.
    std::unique_ptr<ReaderScreen> openPage(const Book& book)
    {
        auto screen = std::make_unique<ReaderScreen>(book);
        screen->resize(1000, 720);
        screen->show();
        QApplication::setActiveWindow(screen.get());
        ReaderScreenState* s = screen->state();
        waitUntil(
            [&] { return s->errorText() || (!s->isLoading() && s->positionCfi() && s->chapterPage() > 0); }, 30000);
        waitUntil([&] { return QFileInfo::exists(ReaderFolder::pageTableCacheFile(book.id)); }, 20000);
        waitUntil([&] { return QFileInfo::exists(ReaderFolder::locationsCacheFile(book.id)); }, 20000);
        waitUntil([&] { return s->bookPages() > 0; }, 10000);
        test::kernelSettled(s);
        return screen;
    }

    // Waits for the page to move after `action`; the place it came to.
    static std::optional<Place> moved(ReaderScreenState* s, const std::function<void()>& action)
    {
        const std::optional<QString> before = s->positionCfi();
        action();
        if (!waitUntil([&] { return s->positionCfi() != before; }, 30000) || !test::kernelSettled(s))
            return std::nullopt;
        return placeOf(s);
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(builtAssets() + QStringLiteral("/reader/index.html")))
            QSKIP("the reader kernel's assets are not built");
        AppPaths::setAssetsDirOverride(builtAssets());
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        Clock::setCurrent(m_clock.get());
    }

    void cleanup() { Clock::setCurrent(nullptr); }

    void searchFindsAcrossTheBookJumpsToTheHitAndTheAnchorLeadsBack()
    {
        test::EpubExtras extras;
        extras.passages = { { 1, 2, QStringLiteral("山中老人说起 Xanadu 的宫殿，语焉不详。") },
            { 2, 24, QStringLiteral("多年以后，他终于在城外望见了 Xanadu 的穹顶。") } };
        const Book book = importBook(QStringLiteral("搜索测试"), 3, 30, extras);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY2(!s->errorText(), qPrintable(s->errorText().value_or(QString())));
        QCOMPARE(chapterOf(s), QStringLiteral("第1章"));

        // Read on a little first, so the way back has somewhere to lead.
        QVERIFY(moved(s, [&] { press(screen.get(), Qt::Key_Right); }));
        const Place start = placeOf(s);
        const int startPage = s->bookPage() >= 1 ? s->bookPage() : s->chapterPage();
        const int startPercent = int(s->percentage() * 100);
        QCOMPARE(start, (Place { QStringLiteral("第1章"), 2 }));

        press(screen.get(), Qt::Key_F, Qt::ControlModifier);
        QPointer<ReaderSearchSheet> sheet;
        QVERIFY(waitUntil([&] { return (sheet = screen->window()->findChild<ReaderSearchSheet*>()) != nullptr; }));
        auto* frame = screen->window()->findChild<DesktopModalFrame*>();
        QVERIFY(frame);
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("全文搜索"));
        QVERIFY(waitUntil([&] { return sheet->field()->hasFocus(); }));
        QCOMPARE(sheet->statusLabel()->text(), QStringLiteral("输入关键词搜索全书内容"));

        // A query nothing matches: the kernel answers with no hits.
        QTest::keyClicks(sheet->field(), QStringLiteral("unicorn"));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QVERIFY(waitUntil(
            [&] { return sheet->statusLabel()->text() == QStringLiteral("未找到包含 \"unicorn\" 的内容"); }, 15000));

        // The word, typed in another case: both places are found, in reading order, each with its
        // context; the page has not moved meanwhile.
        sheet->field()->clear();
        QTest::keyClicks(sheet->field(), QStringLiteral("xanadu"));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QVERIFY(
            waitUntil([&] { return sheet->resultList()->isVisible() && sheet->resultList()->count() == 2; }, 15000));
        QVERIFY2(sheet->queryState().hits()[0].excerpt.contains(QStringLiteral("山中老人说起 Xanadu 的宫殿")),
            qPrintable(sheet->queryState().hits()[0].excerpt));
        QVERIFY2(sheet->queryState().hits()[1].excerpt.contains(QStringLiteral("望见了 Xanadu 的穹顶")),
            qPrintable(sheet->queryState().hits()[1].excerpt));
        QVERIFY(sheet->resultList()->item(1)->text().contains(QStringLiteral("Xanadu")));
        QCOMPARE(placeOf(s), start);
        QVERIFY(!textOnScreen(screen.get(), QStringLiteral("望见了 Xanadu 的穹顶")));

        // Choosing the second hit closes the modal and shows the page that holds it, deep in the
        // third chapter.
        const auto landed = moved(s, [&] { clickRow(sheet->resultList(), 1); });
        QVERIFY(landed);
        QVERIFY(waitUntil([&] { return sheet.isNull(); }));
        QVERIFY(!ModalHost::of(screen.get())->top());
        QCOMPARE(landed->chapter, QStringLiteral("第3章"));
        QVERIFY2(landed->page > 1, qPrintable(describe(*landed)));
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("望见了 Xanadu 的穹顶")));

        // The way back names where the reader was.
        QVERIFY(waitUntil([&] { return screen->jumpAnchorPill()->isVisible(); }));
        auto* back = screen->jumpAnchorPill()->findChild<QPushButton*>(QStringLiteral("jumpAnchorReturn"));
        QCOMPARE(back->text(), QStringLiteral("返回原处 (第 %1 页 · %2%)").arg(startPage).arg(startPercent));
        const auto returned = moved(s, [&] { QTest::mouseClick(back, Qt::LeftButton); });
        QVERIFY(returned);
        QCOMPARE(*returned, start);
        QVERIFY(!s->jumpAnchor());
        QVERIFY(!screen->jumpAnchorPill()->isVisible());
        QCOMPARE(snackText(screen.get()), QStringLiteral("已返回原阅读位置"));
    }

    void theSearchPillLeavesAfterTwoMorePageTurns()
    {
        test::EpubExtras extras;
        extras.passages = { { 1, 3, QStringLiteral("一只 Zephyr 风筝挂在树梢。") } };
        const Book book = importBook(QStringLiteral("胶囊测试"), 2, 30, extras);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY(!s->errorText());

        screen->openSearch(QStringLiteral("  zephyr "));
        ReaderSearchSheet* sheet = nullptr;
        QVERIFY(waitUntil([&] { return (sheet = screen->window()->findChild<ReaderSearchSheet*>()) != nullptr; }));
        QCOMPARE(sheet->field()->text(), QStringLiteral("zephyr"));
        QVERIFY(waitUntil([&] { return sheet->resultList()->count() == 1; }, 15000));
        QVERIFY(moved(s, [&] { clickRow(sheet->resultList(), 0); }));
        QCOMPARE(chapterOf(s), QStringLiteral("第2章"));
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("Zephyr")));
        QVERIFY(waitUntil([&] { return screen->jumpAnchorPill()->isVisible(); }));

        // The jump's own report counts: the second page turn after it takes the pill away.
        QVERIFY(moved(s, [&] { press(screen.get(), Qt::Key_PageDown); }));
        QVERIFY(screen->jumpAnchorPill()->isVisible());
        QVERIFY(moved(s, [&] { press(screen.get(), Qt::Key_PageDown); }));
        QVERIFY(waitUntil([&] { return !screen->jumpAnchorPill()->isVisible(); }));
        QVERIFY(!s->jumpAnchor());
    }

    void contentsPanelJumpsAndBookmarksComeBack()
    {
        test::EpubExtras extras;
        extras.frontMatter = QStringLiteral("献给所有在夜里读书的人。");
        const Book book = importBook(QStringLiteral("目录测试"), 3, 12, extras);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY(!s->errorText());
        // The page ahead of the first chapter has no contents entry, hence no chapter title.
        QVERIFY(!s->chapterTitle());
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("献给所有在夜里读书的人")));
        const QString frontCfi = *s->positionCfi();

        // ⌘D (Ctrl here) marks the page; without a chapter title the bookmark reads "当前页".
        press(screen.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(s->bookmarks().size(), 1);
        QCOMPARE(s->bookmarks().first().cfi, frontCfi);
        QVERIFY(s->isBookmarked());
        QCOMPARE(snackText(screen.get()), QStringLiteral("已添加书签"));
        QVERIFY(waitUntil([&] {
            for (const Book& b : await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.bookmarks.size() == 1 && b.bookmarks.first().cfi == frontCfi;
            return false;
        }));

        // ⌘1 opens the contents beside the page.
        press(screen.get(), Qt::Key_1, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return screen->contentsPanel() && screen->contentsPanel()->isVisible(); }));
        ReaderTocSheet* panel = screen->contentsPanel();
        QCOMPARE(panel->tabBar()->tabText(0), QStringLiteral("目录 (3)"));
        QCOMPARE(panel->tabBar()->tabText(1), QStringLiteral("书签 (1)"));
        QVERIFY2(panel->geometry().right() < screen->state()->bridge()->view()->geometry().left(),
            "the text column sits beside the panel, not under it");
        // The narrower column is laid out again before a chapter is chosen, as a reader's eye
        // takes its time to find one.
        QVERIFY(test::kernelSettled(s));

        // A chapter chosen there: the page shows its start, the panel stays and marks it.
        QCOMPARE(panel->tocList()->model()->rowCount(), 3);
        const auto third = moved(s, [&] { clickRow(panel->tocList(), 2); });
        QVERIFY(third);
        QCOMPARE(*third, (Place { QStringLiteral("第3章"), 1 }));
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("第3章 第1段")));
        QVERIFY(s->jumpAnchor());
        QCOMPARE(s->jumpAnchor()->position, frontCfi);
        QVERIFY(waitUntil([&] {
            const QAbstractItemModel* rows = screen->contentsPanel()->tocList()->model();
            return rows->index(2, 0).data(ReaderTocSheet::currentRole).toBool();
        }));
        panel = screen->contentsPanel();
        QVERIFY(!s->isBookmarked());

        // The bookmark on its tab, and chosen: back on the marked page.
        clickTab(panel->tabBar(), 1);
        QCOMPARE(panel->tabBar()->currentIndex(), 1);
        QListWidget* marks = panel->bookmarkList();
        QCOMPARE(marks->count(), 1);
        auto* title = marks->itemWidget(marks->item(0))->findChild<QLabel*>(QStringLiteral("bookmarkTitle"));
        QCOMPARE(title->text(), QStringLiteral("当前页"));
        QVERIFY(moved(s, [&] { clickRow(marks, 0); }));
        QCOMPARE(*s->positionCfi(), frontCfi);
        QVERIFY(s->isBookmarked());
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("献给所有在夜里读书的人")));
        QVERIFY(screen->contentsPanel());
        QCOMPARE(screen->contentsPanel()->tabBar()->currentIndex(), 1);

        // ⌘D on a marked page takes the mark away again, also from storage.
        press(screen.get(), Qt::Key_D, Qt::ControlModifier);
        QVERIFY(s->bookmarks().isEmpty());
        QCOMPARE(snackText(screen.get()), QStringLiteral("已移除书签"));
        QVERIFY(waitUntil([&] {
            for (const Book& b : await(BookRepository().loadBooks()))
                if (b.id == book.id)
                    return b.bookmarks.isEmpty();
            return false;
        }));
        QVERIFY(waitUntil([&] { return screen->contentsPanel()->tabBar()->tabText(1) == QStringLiteral("书签 (0)"); }));

        // ⌘1 again closes the panel.
        press(screen.get(), Qt::Key_1, Qt::ControlModifier);
        QVERIFY(waitUntil([&] { return !screen->contentsPanel(); }));
    }

    void pageKeysTurnAcrossChapterBoundaries()
    {
        const Book book = importBook(QStringLiteral("翻页测试"), 3, 12);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY(!s->errorText());
        QCOMPARE(placeOf(s), (Place { QStringLiteral("第1章"), 1 }));
        const int firstChapterPages = s->chapterPages();
        QVERIFY2(firstChapterPages >= 2, "the first chapter should span pages for the walk to mean anything");

        // Forward, by each of the three keys in turn, one page at a time into the next chapter.
        const QList<QPair<Qt::Key, Qt::KeyboardModifiers>> forward = { { Qt::Key_Right, Qt::NoModifier },
            { Qt::Key_Space, Qt::NoModifier }, { Qt::Key_PageDown, Qt::NoModifier } };
        Place expected = placeOf(s);
        for (int i = 0; i < firstChapterPages; ++i) {
            const auto key = forward[i % forward.size()];
            const auto place = moved(s, [&] { press(screen.get(), key.first, key.second); });
            expected = i + 1 < firstChapterPages ? Place { QStringLiteral("第1章"), i + 2 }
                                                 : Place { QStringLiteral("第2章"), 1 };
            QVERIFY2(place && *place == expected,
                qPrintable(QStringLiteral("after key %1: %2, expected %3")
                               .arg(i)
                               .arg(place ? describe(*place) : QStringLiteral("no move"), describe(expected))));
        }

        // Back again by each of the other three, over the boundary to the first chapter's end.
        const QList<QPair<Qt::Key, Qt::KeyboardModifiers>> backward = { { Qt::Key_PageUp, Qt::NoModifier },
            { Qt::Key_Space, Qt::ShiftModifier }, { Qt::Key_Left, Qt::NoModifier } };
        for (int i = 0; i < backward.size() && i < firstChapterPages; ++i) {
            const auto key = backward[i];
            const auto place = moved(s, [&] { press(screen.get(), key.first, key.second); });
            expected = Place { QStringLiteral("第1章"), firstChapterPages - i };
            QVERIFY2(place && *place == expected,
                qPrintable(QStringLiteral("back key %1: %2, expected %3")
                               .arg(i)
                               .arg(place ? describe(*place) : QStringLiteral("no move"), describe(expected))));
        }

        // Keys with other modifiers turn nothing.
        const std::optional<QString> here = s->positionCfi();
        press(screen.get(), Qt::Key_Right, Qt::AltModifier);
        press(screen.get(), Qt::Key_Right, Qt::ShiftModifier);
        QVERIFY(test::kernelSettled(s));
        QCOMPARE(s->positionCfi(), here);
    }

    void aNoteLinkPreviewsTheNoteAndReadHereGoesThere()
    {
        test::EpubExtras extras;
        extras.footnote = QStringLiteral("菜根：粗茶淡饭之意。<em>咬得菜根</em>，则百事可做。");
        const Book book = importBook(QStringLiteral("注释测试"), 2, 12, extras);
        auto screen = openPage(book);
        ReaderScreenState* s = screen->state();
        QVERIFY(!s->errorText());
        QCOMPARE(placeOf(s), (Place { QStringLiteral("第1章"), 1 }));
        const std::optional<QString> start = s->positionCfi();

        const auto link = elementOnScreen(screen.get(), QStringLiteral("a[href=\"notes.xhtml#n1\"]"));
        QVERIFY(link);
        clickWebView(screen.get(), *link);
        QVERIFY(waitUntil([&] { return screen->linkPreviewPanel() != nullptr; }, 10000));
        LinkPreviewPanel* panel = screen->linkPreviewPanel();
        QCOMPARE(panel->titleLabel()->text(), QStringLiteral("注释"));
        const QString shown = panel->body()->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("菜根：粗茶淡饭之意。咬得菜根，则百事可做。")), qPrintable(shown));
        QVERIFY2(!shown.contains(QStringLiteral("[1]")), "the note's back-link is no part of its text");
        QVERIFY(!panel->emptyLabel());
        // The preview leaves the page where it was.
        QCOMPARE(s->positionCfi(), start);

        // Esc closes it and nothing else.
        press(screen.get(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !screen->linkPreviewPanel(); }));
        QCOMPARE(s->positionCfi(), start);

        // "阅读此处" goes to the note itself, without leaving a way back.
        clickWebView(screen.get(), *link);
        QVERIFY(waitUntil([&] { return screen->linkPreviewPanel() != nullptr; }, 10000));
        QCOMPARE(screen->linkPreviewPanel()->jumpButton()->text(), QStringLiteral("阅读此处"));
        QVERIFY(!textOnScreen(screen.get(), QStringLiteral("粗茶淡饭之意")));
        const auto there
            = moved(s, [&] { QTest::mouseClick(screen->linkPreviewPanel()->jumpButton(), Qt::LeftButton); });
        QVERIFY(there);
        QVERIFY(waitUntil([&] { return !screen->linkPreviewPanel(); }));
        QCOMPARE(there->chapter, QStringLiteral("注释"));
        QVERIFY(textOnScreen(screen.get(), QStringLiteral("粗茶淡饭之意")));
        QVERIFY(!s->jumpAnchor());
        QVERIFY(!screen->jumpAnchorPill()->isVisible());
    }
};

QTEST_MAIN(ReaderNavigationKernelTest)
#include "ReaderNavigationKernelTest.moc"
