/*
 * Writes small PDF files, imports them as books and drives a real reading page over each, checking
 * that the widgets, the page's state and the stored data agree after clicks and direct calls. The
 * free functions write the files once, before the first test. Each test then imports a book, opens
 * a page of its own and works through the class's helpers, which bring up the bars and find
 * buttons and the open modal. Rendering, the database and the preferences answer later, so what
 * depends on them is polled, while what must happen at once is compared directly.
 */
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include "reader/support/PdfPageFixture.h"
#include "reader/support/PdfTestSupport.h"
#include "kit/ElidedLabel.h"
#include "kit/ModalHost.h"
#include "platform/PreferenceStore.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/features/reader/pdf/PdfMarginCropper.h"
#include "reader/features/reader/pdf/PdfPageColorFilter.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/parts/SettingsTile.h"
#include "reader/ui/reader/ReaderChromeParts.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "reader/ui/reader/pdf/PdfPagedView.h"
#include "reader/ui/reader/pdf/PdfReaderChrome.h"
#include "reader/ui/reader/pdf/ZoomablePdfPage.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

using test::OpenPage;

// Pages whose only text is "Page n" and a word: "omega" on odd pages, "alpha" on even ones.
bool writeWordBook(const QString& path, int pages)
{
    // The words split the pages evenly: 120 pages give 60 with "omega" and 60 with "alpha", and
    // the search tests count on that. Page numbers start at 1, list indexes at 0, hence n - 1.
    QList<test::PdfPageSpec> specs(pages);
    for (int n = 1; n <= pages; ++n)
        specs[n - 1].runs.append(
            { QStringLiteral("Page %1 %2").arg(n).arg(n % 2 ? QStringLiteral("omega") : QStringLiteral("alpha")),
                QPointF(72, 120), 20 });
    return test::writePdf(path, specs);
}

// Twelve pages and an outline three levels deep; "Appendix" has no destination.
bool writeDeepOutline(const QString& path)
{
    // Object numbers follow the position in this list, starting at 1: the catalog is 1, the page
    // tree 2, the pages 3 to 14, the outline's root 15 and its entries 16 to 21. An object put in
    // or moved shifts the numbers after it, and the references written in the strings then point
    // to the wrong ones.
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R /Outlines 15 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] "
        "/Count 12 >>",
    };
    for (int i = 0; i < 12; ++i)
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>");
    // The outline's order comes from the /First and /Next links, not from the order of the
    // strings. Destinations name page objects, which start at 3: Section 1.2 points to object 6,
    // so to page 4. The /Count of Part One is 4: Chapter 1, its two sections and Chapter 2.
    objects += {
        "<< /Type /Outlines /First 16 0 R /Last 21 0 R /Count 6 >>",
        "<< /Title (Part One) /Parent 15 0 R /Next 21 0 R /First 17 0 R /Last 20 0 R /Count 4 /Dest [3 0 R /Fit] >>",
        "<< /Title (Chapter 1) /Parent 16 0 R /Next 20 0 R /First 18 0 R /Last 19 0 R /Count 2 /Dest [4 0 R /Fit] >>",
        "<< /Title (Section 1.1) /Parent 17 0 R /Next 19 0 R /Dest [5 0 R /Fit] >>",
        "<< /Title (Section 1.2) /Parent 17 0 R /Prev 18 0 R /Dest [6 0 R /Fit] >>",
        "<< /Title (Chapter 2) /Parent 16 0 R /Prev 17 0 R /Dest [8 0 R /Fit] >>",
        "<< /Title (Appendix) /Parent 15 0 R /Prev 16 0 R >>",
    };
    QFile file(path);
    // write gives -1 on failure, so both a file that does not open and one that takes no bytes
    // return false.
    return file.open(QIODevice::WriteOnly) && file.write(test::rawPdf(objects)) > 0;
}

// A text block set left and low: wide white margins on the right and at the top.
bool writeOffCentre(const QString& path)
{
    // Sixteen lines from 380 down to 380 + 15 * 24 = 740, alike on all three pages, so the margins
    // found do not depend on the page.
    QList<test::PdfPageSpec> pages(3);
    for (test::PdfPageSpec& page : pages)
        for (int line = 0; line < 16; ++line)
            page.runs.append(
                { QStringLiteral("Line %1 of a block set left and low on the page, with wide margins.").arg(line + 1),
                    QPointF(60, 380 + line * 24), 13 });
    return test::writePdf(path, pages);
}

} // namespace

// The PDF page's bars, panels, contents and search against real files, the real database and
// preferences: what the bars show and do, the slider, the panels and the skins, the crop switch,
// the contents modal with a deep outline and the bookmarks, and the search modal's streamed hits.
class PdfChromeTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;
    QTemporaryDir m_dir;

    Book import(const QString& path, std::optional<QString> savedAt = std::nullopt)
    {
        BookRepository repository;
        Book book = test::await(repository.importBook(path));
        // The book returned by the update replaces the imported one, since the saved place is in
        // it and the page is opened from this object. The progress of 0.5 is the same for any
        // place.
        if (savedAt)
            book = *test::await(repository.updateBookProgress(book.id, savedAt, 0.5));
        return book;
    }

    // Looks first among the ready-made files and then in the folder of files written here, so a
    // name present in both means the ready-made one. A name found in neither still gives a path,
    // and the import then has nothing to read.
    QString fixture(const QString& name) const
    {
        return m_books.isValid() && QFile::exists(m_books.path(name)) ? m_books.path(name) : m_dir.filePath(name);
    }

    static PdfReaderChrome& chromeOf(OpenPage& page) { return *page.screen->chrome(); }

    // The bars shown, their slide finished.
    static bool showBars(OpenPage& page)
    {
        // A tap on the centre toggles the bars, so one sent while they are shown would hide them.
        if (!page.state()->controlsShown())
            page.state()->handleTap(PdfTapRegion::center);
        PdfTopBar* top = chromeOf(page).topBar();
        // isVisible turns true when the slide begins, so y has to reach 0 too.
        return test::waitUntil([&] { return top->isVisible() && top->y() == 0; }, 5000);
    }

    // Looks a button up by its object name, so the text on it may change; nullptr when no item has
    // that name.
    static QAbstractButton* navItem(OpenPage& page, const QString& name)
    {
        for (QAbstractButton* b : chromeOf(page).bottomBar()->navItems())
            if (b->objectName() == name)
                return b;
        return nullptr;
    }

    // The screen may still hold a route that is already closed; its widgets count as gone, so the
    // answer is nullptr then.
    template <typename T> static T* inModal(OpenPage& page)
    {
        ModalRoute* route = page.screen->openModal();
        return route && !route->isClosed() ? route->findChild<T*>() : nullptr;
    }

    static bool modalClosed(OpenPage& page)
    {
        return test::waitUntil([&] { return !page.screen->openModal() || page.screen->openModal()->isClosed(); }, 5000);
    }

    // How wide the shown page's ink is, as drawn (on paper of any skin): the crop enlarges it.
    static int inkWidth(OpenPage& page)
    {
        // The page box is in widget coordinates and is used here as pixel positions, so the two
        // have to agree: a device pixel ratio of 1.
        const QImage shot = page.screen->pagedView()->currentPage()->grab().toImage();
        const QRectF box = page.screen->pagedView()->currentPage()->pageBox();
        // The paper's colour is read near the top edge at mid width, where the measured file has
        // no text, instead of being taken as white.
        const int paper = qGray(shot.pixel(box.center().toPoint().x(), int(box.top()) + 4));
        // Start values no pixel can have: on a page without ink the result is -1 - width, below
        // zero, which is how callers tell that nothing is drawn yet.
        int left = shot.width(), right = -1;
        for (int y = int(box.top()); y < int(box.bottom()); y += 2)
            for (int x = int(box.left()); x < int(box.right()); ++x)
                if (std::abs(qGray(shot.pixel(x, y)) - paper) > 80) {
                    // Only marks more than 80 grey levels from the paper come here; pale edges of
                    // letters do not.
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left;
    }

    // visualRect is in the viewport's coordinates, so the click goes to the viewport. The row has
    // to be scrolled into view, or the point lies outside it.
    static void clickRow(QAbstractItemView* list, int row)
    {
        const QRect at = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the test functions, so no test runs on
        // a missing file.
        QVERIFY(m_books.isValid());
        QVERIFY(m_dir.isValid());
        QVERIFY(writeWordBook(m_dir.filePath(QStringLiteral("words20.pdf")), 20));
        QVERIFY(writeWordBook(m_dir.filePath(QStringLiteral("words120.pdf")), 120));
        QVERIFY(writeWordBook(m_dir.filePath(QStringLiteral("one.pdf")), 1));
        QVERIFY(writeDeepOutline(m_dir.filePath(QStringLiteral("deep.pdf"))));
        QVERIFY(writeOffCentre(m_dir.filePath(QStringLiteral("offcentre.pdf"))));
    }

    void barsShowTheBookAndWhereItIs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("savedAt");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("slider");
        // The saved place decides the subtitle: page 2 of outline.pdf lies in a chapter, so its
        // title is shown; without an outline the page and the count stand there, as 3 of 6.
        QTest::newRow("chapter from the outline") << "outline.pdf"
                                                  << "pdf:p=2"
                                                  << "第一章" << true;
        QTest::newRow("no outline: the page") << "book.pdf"
                                              << "pdf:p=3"
                                              << "第 3 / 6 页" << true;
        QTest::newRow("one page: no slider") << "one.pdf"
                                             << "pdf:p=1"
                                             << "第 1 / 1 页" << false;
    }

    void barsShowTheBookAndWhereItIs()
    {
        QFETCH(QString, file);
        QFETCH(QString, savedAt);
        QFETCH(QString, subtitle);
        QFETCH(bool, slider);
        const Book book = import(fixture(file), savedAt);
        auto page = test::openPdfPage(book);
        PdfTopBar* top = chromeOf(*page).topBar();
        PdfBottomBar* bottom = chromeOf(*page).bottomBar();
        // Hidden at first, and they take no input while hidden.
        QVERIFY(!top->isVisible() && !bottom->isVisible());

        QVERIFY(showBars(*page));
        // showBars waits for the top bar alone, so the bottom bar may still be sliding up here.
        QTRY_COMPARE(bottom->y() + bottom->height(), page->screen->height());
        QVERIFY(!top->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The full text is compared because the label may show a shortened one, depending on the
        // window's width.
        QCOMPARE(static_cast<ElidedLabel*>(top->titleLabel())->fullText(), book.title);
        QTRY_COMPARE(static_cast<ElidedLabel*>(top->subtitleLabel())->fullText(), subtitle);
        QCOMPARE(bottom->sliderRow()->isVisible(), slider);
        for (QToolButton* b : { top->thoughtButton(), top->bookmarkButton(), top->searchButton() })
            QVERIFY(b->isEnabled());

        // A tap while they are shown hides them; nothing hides them by itself.
        page->state()->handleTap(PdfTapRegion::center);
        // Input stops as soon as the bars start to leave, so this is checked at once; visibility
        // ends with the slide and is waited for.
        QVERIFY(top->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTRY_VERIFY(!top->isVisible() && !bottom->isVisible());
        QCOMPARE(top->y(), -PdfTopBar::barHeight);
    }

    void pageActionsWaitForPagesAndFollowThePage()
    {
        const Book book = import(fixture(QStringLiteral("book.pdf")));
        const QString thought = QStringLiteral("hl-page-2");
        // Written straight to storage before the page opens, so the page has to load it by itself.
        test::storePdfPageThought(book.id, thought, 2, QStringLiteral("本页想法"));

        // With false the call returns without waiting for the document, which gives the check
        // below a chance to see the page still empty.
        auto page = test::openPdfPage(book, std::nullopt, false);
        PdfTopBar* top = chromeOf(*page).topBar();
        // Before the document has pages the page's actions are off, and no search panel opens. The
        // document opens on the PDF worker and may already be there on a quick machine.
        if (page->state()->pageCount() == 0) {
            for (QToolButton* b : { top->thoughtButton(), top->bookmarkButton(), top->searchButton() })
                QVERIFY(!b->isEnabled());
            page->screen->_openSearchSheet();
            QVERIFY(!page->screen->openModal());
        }
        QVERIFY(
            test::waitUntil([&] { return page->state()->sessionReady() && page->state()->pageCount() > 0; }, 15000));
        QVERIFY(showBars(*page));
        QVERIFY(top->searchButton()->isEnabled());

        const auto glyph = [](QToolButton* b) { return static_cast<chrome::GlyphButton*>(b); };
        QCOMPARE(top->thoughtButton()->toolTip(), QStringLiteral("记录本页想法"));
        QCOMPARE(top->bookmarkButton()->toolTip(), QStringLiteral("添加书签"));
        QCOMPARE(glyph(top->bookmarkButton())->glyph(), chrome::Glyph::bookmark);

        top->bookmarkButton()->click();
        // The bookmark is waited for; once the state has it, the button has to agree without
        // further delay.
        QVERIFY(test::waitUntil([&] { return page->state()->_isCurrentBookmarked(); }));
        QCOMPARE(top->bookmarkButton()->toolTip(), QStringLiteral("移除书签"));
        QCOMPARE(glyph(top->bookmarkButton())->glyph(), chrome::Glyph::bookmarkFilled);
        QCOMPARE(glyph(top->bookmarkButton())->color(), pdfchrome::accent);

        // Page 2 has a thought and no bookmark.
        page->state()->_goToPage(2);
        // No wait after the page change: the bar has to show the new page's state when _goToPage
        // returns.
        QCOMPARE(top->thoughtButton()->toolTip(), QStringLiteral("查看本页想法"));
        QCOMPARE(glyph(top->thoughtButton())->color(), pdfchrome::accent);
        QCOMPARE(glyph(top->bookmarkButton())->glyph(), chrome::Glyph::bookmark);
        // Its thought opens in the panel, and the bars go.
        top->thoughtButton()->click();
        QTRY_COMPARE(page->state()->notePanelHighlightId(), std::optional<QString>(thought));
        QVERIFY(!page->state()->controlsShown());
    }

    void sliderFollowsTheThumbAndJumpsOnRelease()
    {
        auto page = test::openPdfPage(import(fixture(QStringLiteral("words20.pdf")), QStringLiteral("pdf:p=3")));
        QVERIFY(showBars(*page));
        PdfBottomBar* bottom = chromeOf(*page).bottomBar();
        QSlider* slider = bottom->slider();
        QCOMPARE(bottom->shownPageLabel()->text(), QStringLiteral("3"));
        QCOMPARE(bottom->pageCountLabel()->text(), QStringLiteral("20"));
        // The slider counts in hundredths of a page, so page 3 is 300 and the 1760 below is page
        // 17.6, rounded to 18.
        QCOMPARE(slider->value(), 3 * PdfBottomBar::sliderScale);

        // Dragged to 17.6: the number follows the thumb at 18, the page stays until the release.
        slider->setSliderDown(true);
        // setSliderDown before and after stands for pressing and letting go of the mouse; the
        // position changes in between as in a drag.
        slider->setSliderPosition(1760);
        QCOMPARE(bottom->shownPageLabel()->text(), QStringLiteral("18"));
        QCOMPARE(page->state()->currentPage(), 3);
        slider->setSliderDown(false);
        QCOMPARE(page->state()->currentPage(), 18);
        QCOMPARE(page->state()->sliderPage(), std::nullopt);
        QCOMPARE(page->screen->pagedView()->currentIndex(), 17);
        QVERIFY(!page->screen->pagedView()->isAnimating());
        QCOMPARE(bottom->shownPageLabel()->text(), QStringLiteral("18"));
        // The thumb moves from 1760 to 1800, the whole page it landed on.
        QCOMPARE(slider->value(), 18 * PdfBottomBar::sliderScale);
    }

    void panelsOpenCloseAndSwitch()
    {
        auto page = test::openPdfPage(import(fixture(QStringLiteral("book.pdf"))));
        QVERIFY(showBars(*page));
        PdfBottomBar* bottom = chromeOf(*page).bottomBar();
        QAbstractButton* reading = navItem(*page, QStringLiteral("reading"));
        QAbstractButton* background = navItem(*page, QStringLiteral("background"));
        const int closedHeight = bottom->barHeight();

        reading->click();
        QCOMPARE(page->state()->expandedPanel(), PdfBottomPanel::reading);
        QCOMPARE(bottom->panel()->objectName(), QStringLiteral("readingPanel"));
        QVERIFY(static_cast<chrome::BarActionItem*>(reading)->isSelectedItem());
        // The bar grows upwards from its bottom edge.
        QTRY_COMPARE(bottom->height(), bottom->barHeight());
        // barHeight is the height the bar is heading for and height the one it has, so the line
        // above waits for the two to meet.
        QVERIFY(bottom->height() > closedHeight);
        QCOMPARE(bottom->y() + bottom->height(), page->screen->height());
        reading->click();
        QCOMPARE(page->state()->expandedPanel(), PdfBottomPanel::none);
        QVERIFY(!bottom->panel());

        // Each panel fits whole in the bar once the bar has grown to it, also when one replaces another.
        const auto fits = [&] {
            // Fetched on each call, because switching panels replaces the widget and a pointer
            // kept from before would be stale.
            QWidget* panel = bottom->panel();
            const QRect inBar(panel->mapTo(bottom, QPoint(0, 0)), panel->size());
            // The panel must not be squeezed below its size hint, must lie inside the bar, and the
            // bar must still sit on the bottom edge.
            return panel->height() >= panel->sizeHint().height() && bottom->rect().contains(inBar)
                && bottom->y() + bottom->height() == page->screen->height();
        };
        reading->click();
        QTRY_VERIFY(fits());
        background->click();
        QTRY_VERIFY(fits());
        QCOMPARE(page->state()->expandedPanel(), PdfBottomPanel::background);
        QVERIFY(!static_cast<chrome::BarActionItem*>(reading)->isSelectedItem());
        QStringList skins;
        for (PdfSkinCell* cell : bottom->panel()->findChildren<PdfSkinCell*>())
            skins << cell->text();
        QCOMPARE(skins, QStringList({ "白天", "米黄", "豆绿", "羊皮纸", "浅灰", "淡茶", "夜间", "纯黑" }));

        // Hiding the bars closes the panel; they come back without it.
        page->state()->_hideControls();
        QCOMPARE(page->state()->expandedPanel(), PdfBottomPanel::none);
        QVERIFY(showBars(*page));
        QVERIFY(!bottom->panel());
    }

    void cropSwitchOnlyInPagedModeAndCropsAtOnce()
    {
        const Book book = import(fixture(QStringLiteral("offcentre.pdf")));
        auto page = test::openPdfPage(book);
        PdfReaderScreenState* s = page->state();
        // Waits until the page is drawn; before that inkWidth is below zero.
        QVERIFY(test::waitUntil([&] { return inkWidth(*page) > 0; }));
        const int uncropped = inkWidth(*page);
        QVERIFY(showBars(*page));
        PdfBottomBar* bottom = chromeOf(*page).bottomBar();
        navItem(*page, QStringLiteral("reading"))->click();
        QVERIFY(!bottom->cropSwitch()->isOn());

        // On: the document's content rectangle reaches the shown page, which is enlarged.
        bottom->cropSwitch()->click();
        QVERIFY(s->autoCrop());
        QVERIFY(bottom->cropSwitch()->isOn());
        // The expected rectangle comes from the same detector, so the test carries no numbers of
        // its own that a change in detection would break.
        const PdfPageRect found = test::await(PdfMarginCropper::detectForDocument(s->documentModel().document(), 1));
        QVERIFY(found != PdfMarginCropper::wholePage);
        QVERIFY(test::waitUntil([&] { return s->cropRect() == std::optional(found); }));
        // Ink 300 pixels wide has to pass 360: enlarging by a fifth is far beyond rounding.
        QVERIFY(test::waitUntil([&] { return inkWidth(*page) > uncropped * 1.2; }));
        QVERIFY(test::waitUntil(
            [&] { return PreferenceStore::instance().getBool(PdfReaderScreenState::cropPrefKey(book.id)) == true; }));

        // Scroll mode has no crop row; back in paged mode it shows the book's value.
        bottom->panel()->findChild<PdfModeChip*>(QStringLiteral("modeScroll"))->click();
        QVERIFY(test::waitUntil([&] { return s->scrollMode(); }));
        QVERIFY(!bottom->cropSwitch());
        // The mode chips are looked up anew each time, as the panel may be rebuilt with the mode.
        QVERIFY(bottom->panel()->findChild<PdfModeChip*>(QStringLiteral("modeScroll"))->isSelectedChip());
        bottom->panel()->findChild<PdfModeChip*>(QStringLiteral("modePaged"))->click();
        // pagedView() has to exist again, since inkWidth below reaches the page through it.
        QVERIFY(test::waitUntil([&] { return !s->scrollMode() && page->screen->pagedView(); }));
        QVERIFY(bottom->cropSwitch()->isOn());

        // Off: the whole page at once, before the flag is stored.
        bottom->cropSwitch()->click();
        QCOMPARE(s->cropRect(), std::nullopt);
        // Compared for equality and without waiting: the old size has to be back when the click
        // returns.
        QCOMPARE(inkWidth(*page), uncropped);
        QVERIFY(test::waitUntil(
            [&] { return PreferenceStore::instance().getBool(PdfReaderScreenState::cropPrefKey(book.id)) == false; }));
    }

    void cropTurnedOnBeforeTheDocumentLoadsCropsWhenItLoads()
    {
        const Book book = import(fixture(QStringLiteral("offcentre.pdf")));
        auto page = test::openPdfPage(book, std::nullopt, false);
        PdfReaderScreenState* s = page->state();
        // Turned on while the document is usually still opening on the PDF worker (a quick machine
        // may have it already; the crop must hold either way).
        s->_toggleAutoCrop(true);
        // Both orders of events, crop first or document first, meet here; the document has loaded
        // in either case.
        QVERIFY(test::waitUntil([&] { return s->sessionReady() && s->pageCount() > 0; }, 15000));
        QVERIFY(s->autoCrop());
        const PdfPageRect found = test::await(PdfMarginCropper::detectForDocument(s->documentModel().document(), 1));
        QVERIFY(test::waitUntil([&] { return s->cropRect() == std::optional(found); }));
        QVERIFY(test::waitUntil(
            [&] { return PreferenceStore::instance().getBool(PdfReaderScreenState::cropPrefKey(book.id)) == true; }));
    }

    void skinsRecolourThePageAndStay_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::newRow("night inverts") << "night";
        QTest::newRow("rice tints") << "rice";
        QTest::newRow("day has no filter") << "day";
    }

    void skinsRecolourThePageAndStay()
    {
        QFETCH(QString, skin);
        auto page = test::openPdfPage(import(fixture(QStringLiteral("book.pdf"))));
        PdfReaderScreenState* s = page->state();
        QVERIFY(showBars(*page));
        navItem(*page, QStringLiteral("background"))->click();
        // From a skin other than the one chosen.
        const QString from = skin == QLatin1String("day") ? QStringLiteral("night") : QStringLiteral("day");
        chromeOf(*page).bottomBar()->panel()->findChild<PdfSkinCell*>(QStringLiteral("skin:") + from)->click();
        QTRY_COMPARE(s->options().skin.id, from);

        auto* cell = chromeOf(*page).bottomBar()->panel()->findChild<PdfSkinCell*>(QStringLiteral("skin:") + skin);
        cell->click();
        QCOMPARE(s->options().skin.id, skin);
        const PdfPageColorFilter filter = s->documentModel().tiles()->filter();
        QCOMPARE(filter, PdfPageColorFilter::forSkin(ReaderSkin::byId(skin)));
        // An identity filter leaves the page's colours as they are, which is expected for day and
        // for neither of the other two.
        QCOMPARE(filter.isIdentity(), skin == QLatin1String("day"));
        // The panel stays open and marks the new skin; the choice is kept for both readers.
        QCOMPARE(s->expandedPanel(), PdfBottomPanel::background);
        QTRY_VERIFY(
            chromeOf(*page).bottomBar()->panel()->findChild<PdfSkinCell*>(QStringLiteral("skin:") + skin)->isCurrent());
        // Read back from the preferences, not from the page, to show the choice was stored.
        QVERIFY(test::waitUntil([&] { return test::await(ReaderOptions::loadFromPrefs()).skin.id == skin; }));
        // The bars take the skin's colours.
        QCOMPARE(static_cast<chrome::GlyphButton*>(chromeOf(*page).topBar()->backButton())->color(),
            QColor::fromRgba(ReaderSkin::byId(skin).foreground));
    }

    void contentsModalGoesToEntriesAndRemovesBookmarks()
    {
        const Book book = import(fixture(QStringLiteral("deep.pdf")));
        auto page = test::openPdfPage(book);
        PdfReaderScreenState* s = page->state();
        // Two is the number of top-level entries, Part One and Appendix; the other four hang below
        // Part One.
        QVERIFY(test::waitUntil([&] { return s->outline().size() == 2; }));
        test::await(s->_toggleBookmark()); // page 1
        QVERIFY(showBars(*page));
        navItem(*page, QStringLiteral("contents"))->click();
        QVERIFY(!s->controlsShown());
        auto* frame = qobject_cast<DesktopModalFrame*>(page->screen->openModal()->panel());
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("目录与书签"));
        QCOMPARE(frame->size(), desktopModalSize(page->window->size(), 560, 640));

        // Every level of the outline, in order, each indented by its depth.
        ReaderTocSheet* sheet = inModal<ReaderTocSheet>(*page);
        QListView* toc = sheet->tocList();
        // The sheet lists the tree flat: all six entries, parents before their children.
        QTRY_COMPARE(toc->model()->rowCount(), 6);
        const QList<std::pair<QString, int>> rows { { "Part One", 0 }, { "Chapter 1", 1 }, { "Section 1.1", 2 },
            { "Section 1.2", 2 }, { "Chapter 2", 1 }, { "Appendix", 0 } };
        for (int i = 0; i < 6; ++i) {
            const QModelIndex row = toc->model()->index(i, 0);
            QCOMPARE(row.data().toString(), rows[i].first);
            QCOMPARE(row.data(ReaderTocSheet::depthRole).toInt(), rows[i].second);
        }

        clickRow(toc, 3); // Section 1.2, page 4
        QVERIFY(modalClosed(*page));
        QCOMPARE(s->currentPage(), 4);
        QVERIFY(!page->screen->pagedView()->isAnimating());

        // An entry without a destination only closes the modal.
        page->screen->_openTocSheet();
        // Each opening makes a sheet of its own, so the pointer from the last one is not used
        // again.
        sheet = inModal<ReaderTocSheet>(*page);
        QTRY_COMPARE(sheet->tocList()->model()->rowCount(), 6);
        // Row 5 is Appendix, the entry written without /Dest; the page stays at 4.
        clickRow(sheet->tocList(), 5);
        QVERIFY(modalClosed(*page));
        QCOMPARE(s->currentPage(), 4);

        // A bookmark: chosen goes there; removed leaves the sheet, the page and the store.
        page->screen->_openTocSheet();
        sheet = inModal<ReaderTocSheet>(*page);
        sheet->tabBar()->setCurrentIndex(1);
        QTRY_COMPARE(sheet->bookmarkList()->count(), 1);
        clickRow(sheet->bookmarkList(), 0);
        QVERIFY(modalClosed(*page));
        QCOMPARE(s->currentPage(), 1);
        QVERIFY(s->_isCurrentBookmarked());

        page->screen->_openTocSheet();
        sheet = inModal<ReaderTocSheet>(*page);
        sheet->tabBar()->setCurrentIndex(1);
        QTRY_COMPARE(sheet->bookmarkList()->count(), 1);
        QWidget* row = sheet->bookmarkList()->itemWidget(sheet->bookmarkList()->item(0));
        row->findChild<QToolButton*>(QStringLiteral("bookmarkRemove"))->click();
        QVERIFY(test::waitUntil([&] { return s->bookmarks().isEmpty(); }));
        QVERIFY(!s->_isCurrentBookmarked());
        QCOMPARE(static_cast<chrome::GlyphButton*>(chromeOf(*page).topBar()->bookmarkButton())->glyph(),
            chrome::Glyph::bookmark);
        // Looks for remove buttons instead of counting rows, so it holds whatever the empty list
        // shows in their place.
        QTRY_VERIFY(!sheet->bookmarkList()->findChild<QToolButton*>(QStringLiteral("bookmarkRemove")));
        // A fresh repository reads the stored books, so a bookmark removed only in the page's
        // state would be found here.
        for (const Book& b : test::await(BookRepository().loadBooks()))
            if (b.id == book.id)
                QVERIFY(b.bookmarks.isEmpty());
        page->screen->openModal()->close();
    }

    void searchModalStreamsHitsAndGoesToTheChosenPage()
    {
        auto page = test::openPdfPage(import(fixture(QStringLiteral("words20.pdf"))));
        PdfReaderScreenState* s = page->state();
        QVERIFY(showBars(*page));
        chromeOf(*page).topBar()->searchButton()->click();
        QVERIFY(!s->controlsShown());
        auto* frame = qobject_cast<DesktopModalFrame*>(page->screen->openModal()->panel());
        QCOMPARE(frame->titleLabel()->text(), QStringLiteral("全文搜索"));
        QCOMPARE(frame->size(), desktopModalSize(page->window->size(), 560, 620));
        ReaderSearchSheet* sheet = inModal<ReaderSearchSheet>(*page);
        // The PDF page has no way back after a jump: the sheet does not promise one.
        auto* hint = sheet->findChild<QLabel*>(QStringLiteral("searchHint"));
        QVERIFY(hint && hint->isVisible());
        QVERIFY2(!hint->text().contains(QStringLiteral("返回")), qPrintable(hint->text()));

        // Hits come page by page, each list all hits so far.
        QSignalSpy lists(s, &PdfReaderScreenState::searchResultsPublished);
        // Typed in capitals while the pages say "Page", so the search has to ignore case.
        QTest::keyClicks(sheet->field(), QStringLiteral("PAGE 1"));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        // "Page 1" and "Page 10" to "Page 19".
        QVERIFY(
            test::waitUntil([&] { return sheet->resultList()->count() == 11 && !sheet->queryState().isSearching(); }));
        // At least two lists, the first with a single hit, show that hits are handed on while the
        // search runs.
        QVERIFY(lists.size() >= 2);
        QCOMPARE(lists.first().first().value<QList<SearchMatchResult>>().size(), 1);
        const QList<SearchMatchResult> hits = sheet->queryState().hits();
        QCOMPARE(hits.first().cfi, QStringLiteral("pdf:p=1"));
        QCOMPARE(hits.first().excerpt, QStringLiteral("第 1 页 · Page 1 omega"));
        // Hits follow page order: pages 1, 10, 11, 12, 13, so index 4 is page 13.
        QCOMPARE(hits[4].excerpt, QStringLiteral("第 13 页 · Page 13 omega"));

        clickRow(sheet->resultList(), 4);
        QVERIFY(modalClosed(*page));
        QCOMPARE(s->currentPage(), 13);
        QCOMPARE(page->screen->pagedView()->currentIndex(), 12);
    }

    void newerQueriesAndClosingDropOlderSearches()
    {
        auto page = test::openPdfPage(import(fixture(QStringLiteral("words120.pdf"))));
        PdfReaderScreenState* s = page->state();
        // A locator that gives no page counts as page 1, odd, and so fails the check; an empty
        // list passes.
        const auto allEven = [](const QList<SearchMatchResult>& hits) {
            return std::all_of(hits.begin(), hits.end(),
                [](const SearchMatchResult& h) { return PdfLocator::parsePage(h.cfi).value_or(1) % 2 == 0; });
        };

        // "omega" is on odd pages, "alpha" on even ones: the second query shows only its own.
        page->screen->_openSearchSheet();
        ReaderSearchSheet* sheet = inModal<ReaderSearchSheet>(*page);
        sheet->field()->setText(QStringLiteral("omega"));
        sheet->triggerSearch();
        QSignalSpy lists(s, &PdfReaderScreenState::searchResultsPublished);
        // Started without a wait, so the first search may still have pages to go; the spy set just
        // before catches a list of it that comes late.
        sheet->field()->setText(QStringLiteral("alpha"));
        sheet->triggerSearch();
        QVERIFY(test::waitUntil([&] { return sheet->queryState().hits().size() == 60; }, 30000));
        for (const QList<QVariant>& list : lists)
            QVERIFY(allEven(list.first().value<QList<SearchMatchResult>>()));
        QVERIFY(allEven(sheet->queryState().hits()));

        // Closing the modal stops a running search: nothing of it arrives afterwards.
        sheet->field()->setText(QStringLiteral("omega"));
        sheet->triggerSearch();
        const int running = s->searchGeneration();
        page->screen->openModal()->close();
        // Closing raises the generation past the one noted above, which is the sign that the
        // running search was given up.
        QTRY_VERIFY(s->searchGeneration() > running);
        lists.clear();
        // Goes to the state directly, the sheet being closed. The two words differ in page parity,
        // so a leftover hit for "omega" would show up as an odd page.
        s->_startSearch(QStringLiteral("alpha"));
        QVERIFY(test::waitUntil(
            [&] { return !lists.isEmpty() && lists.last().first().value<QList<SearchMatchResult>>().size() == 60; },
            30000));
        for (const QList<QVariant>& list : lists)
            QVERIFY(allEven(list.first().value<QList<SearchMatchResult>>()));
    }
};

// Makes the application object and runs the private slots as tests. The .moc file is included
// because the Q_OBJECT class lives in this source file.
QTEST_MAIN(PdfChromeTest)
#include "PdfChromeTest.moc"
