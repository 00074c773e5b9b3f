#include <QApplication>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "reader/support/PdfPageFixture.h"
#include "reader/support/PdfTestSupport.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/DesktopWindowBootstrap.h"
#include "reader/core/pdf/PdfLocator.h"
#include "reader/data/BookRepository.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/ReadingStatsRepository.h"
#include "reader/features/reader/HighlightColors.h"
#include "reader/features/reader/pdf/PdfMarginCropper.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/reader/ReaderPageOverlay.h"
#include "reader/ui/reader/pdf/PdfPagedView.h"
#include "reader/ui/reader/pdf/PdfReaderScreen.h"
#include "reader/ui/reader/pdf/PdfScrollView.h"
#include "reader/ui/reader/pdf/ZoomablePdfPage.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

using test::OpenPage;

QString snackText(QWidget* window)
{
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->text().contains(QStringLiteral("暂不支持")))
            return label->text();
    return {};
}

// Where a word is on the displayed page, in page fractions, from the page's own text layer.
QPointF wordCentre(const PdfPageTextLayer& layer, const QString& word, bool firstLetter = false)
{
    const qsizetype at = layer.text().indexOf(word);
    if (at < 0)
        return {};
    const PdfPageRect first = layer.rects()[at];
    const PdfPageRect last = layer.rects()[firstLetter ? at : at + word.size() - 1];
    return QPointF((first.left + last.right) / 2, (first.top + first.bottom + last.top + last.bottom) / 4);
}

bool hueNear(QRgb a, QRgb b)
{
    return qAbs(QColor(a).hue() - QColor(b).hue()) < 20 && QColor(a).saturation() > 40;
}

// How far a picture is from a reference of the same size: per pixel the closest value within one
// pixel around, averaged over the pixels that have ink in either (grey levels; paper is the grey of
// the page's paper). A page drawn from the tiles of its zoom is close; the whole page scaled up is
// blurred and far.
double inkDistance(const QImage& shot, const QImage& reference, int paper)
{
    const QImage a = shot.convertToFormat(QImage::Format_Grayscale8);
    const QImage b = reference.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    int inked = 0;
    for (int y = 1; y + 1 < a.height() && y + 1 < b.height(); ++y) {
        for (int x = 1; x + 1 < a.width() && x + 1 < b.width(); ++x) {
            const int value = a.constScanLine(y)[x];
            if (std::abs(value - paper) < 16 && std::abs(b.constScanLine(y)[x] - paper) < 16)
                continue;
            int best = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    best = std::min(best, std::abs(value - b.constScanLine(y + dy)[x + dx]));
            sum += best;
            ++inked;
        }
    }
    return inked ? sum / inked : 255;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

// The PDF reading page against real files, the real database, preferences and tracker: where it
// opens, how it turns and saves, selection on plain and rotated pages, scanned and broken files,
// stored highlights, the display modes and the exit.
class PdfReaderPageTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;
    std::unique_ptr<FakeClock> m_clock;

    Book import(const QString& name, std::optional<QString> savedAt = std::nullopt)
    {
        BookRepository repository;
        Book book = test::await(repository.importBook(m_books.path(name)));
        if (savedAt)
            book = *test::await(repository.updateBookProgress(book.id, savedAt, 0.5));
        return book;
    }

    std::unique_ptr<OpenPage> open(
        const Book& book, std::optional<QString> initialCfi = std::nullopt, bool waitForPages = true)
    {
        return test::openPdfPage(book, std::move(initialCfi), waitForPages);
    }

    Book stored(const QString& id)
    {
        for (const Book& b : test::await(BookRepository().loadBooks()))
            if (b.id == id)
                return b;
        return {};
    }

    ZoomablePdfPage* shownPage(OpenPage& page) { return page.screen->pagedView()->currentPage(); }

    // The displayed page as rendered, for checks of where things land.
    QImage rendered(OpenPage& page, int pageNumber, QSize size)
    {
        return test::await(page.state()->documentModel().document()->render(pageNumber - 1, size));
    }

private slots:
    void initTestCase() { QVERIFY(m_books.isValid()); }

    void init()
    {
        m_clock = std::make_unique<FakeClock>(QDateTime::currentMSecsSinceEpoch());
        Clock::setCurrent(m_clock.get());
    }

    void cleanup() { Clock::setCurrent(nullptr); }

    void opensAtItsPage_data()
    {
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<std::optional<QString>>("initial");
        QTest::addColumn<int>("page");
        QTest::newRow("saved page") << std::optional<QString>("pdf:p=5") << std::optional<QString>() << 5;
        QTest::newRow("saved beyond the end") << std::optional<QString>("pdf:p=40") << std::optional<QString>() << 6;
        QTest::newRow("a highlight's range")
            << std::optional<QString>("pdf:p=5") << std::optional<QString>("pdf:p=3&r=0.1,0.1,0.5,0.2") << 3;
        QTest::newRow("not a PDF position")
            << std::optional<QString>("pdf:p=5") << std::optional<QString>("epubcfi(/6/4!/4/2)") << 1;
        QTest::newRow("never read") << std::optional<QString>() << std::optional<QString>() << 1;
    }

    void opensAtItsPage()
    {
        QFETCH(std::optional<QString>, saved);
        QFETCH(std::optional<QString>, initial);
        QFETCH(int, page);
        auto open = this->open(import(QStringLiteral("book.pdf"), saved), initial);
        QCOMPARE(open->state()->pageCount(), 6);
        QCOMPARE(open->state()->currentPage(), page);
        QCOMPARE(open->screen->pagedView()->currentIndex(), page - 1);
        QCOMPARE(shownPage(*open)->pageNumber(), page);
        QVERIFY(open->state()->tracker());
        // The book is the one to resume at the next start.
        QVERIFY(test::waitUntil([&] {
            return PreferenceStore::instance().getString(BookRepository::activeReadingBookIdKey)
                == open->state()->book().id;
        }));
    }

    void turnsWithKeysTapsAndWheel()
    {
        auto open = this->open(import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=2")));
        PdfReaderScreenState* s = open->state();
        PdfReaderScreen* screen = open->screen;
        screen->setFocus();
        const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            QTest::keyClick(screen, Qt::Key(key), mods);
        };
        press(Qt::Key_Right);
        QCOMPARE(s->currentPage(), 3);
        press(Qt::Key_Space);
        press(Qt::Key_PageDown);
        QCOMPARE(s->currentPage(), 5);
        press(Qt::Key_Space, Qt::ShiftModifier);
        press(Qt::Key_Left);
        press(Qt::Key_PageUp);
        QCOMPARE(s->currentPage(), 2);
        press(Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(s->currentPage(), 2);
        QVERIFY(test::waitUntil([&] { return !screen->pagedView()->isAnimating(); }));
        QCOMPARE(shownPage(*open)->pageNumber(), 2);

        // Taps: the right quarter turns forward, the left back, the middle shows the bars, and a tap
        // while they show only hides them.
        ZoomablePdfPage* page = shownPage(*open);
        const QRectF box = page->pageBox();
        page->tapAt(QPointF(box.right() - 5, box.center().y()));
        QCOMPARE(s->currentPage(), 3);
        QVERIFY(test::waitUntil([&] { return !screen->pagedView()->isAnimating(); }));
        shownPage(*open)->tapAt(QPointF(box.left() + 5, box.center().y()));
        QCOMPARE(s->currentPage(), 2);
        shownPage(*open)->tapAt(box.center());
        QVERIFY(s->controlsShown());
        QVERIFY(!screen->overlay()->isHidden());
        shownPage(*open)->tapAt(QPointF(box.right() - 5, box.center().y()));
        QVERIFY(!s->controlsShown());
        QCOMPARE(s->currentPage(), 2);

        // A real click waits out the double-click time, then turns.
        QVERIFY(test::waitUntil([&] { return !screen->pagedView()->isAnimating(); }));
        QTest::mouseClick(shownPage(*open), Qt::LeftButton, {}, QPointF(box.right() - 5, box.center().y()).toPoint());
        QVERIFY(test::waitUntil([&] { return s->currentPage() == 3; }));

        // A wheel notch down turns forward: the page leaves a plain wheel to the paged view.
        QVERIFY(test::waitUntil([&] { return !screen->pagedView()->isAnimating(); }));
        QWheelEvent wheel(QPointF(100, 100), screen->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(shownPage(*open), &wheel);
        QVERIFY(!wheel.isAccepted());
        QApplication::sendEvent(screen->pagedView(), &wheel);
        QCOMPARE(s->currentPage(), 4);

        // The last page goes no further.
        s->_goToPage(6);
        press(Qt::Key_Right);
        QCOMPARE(s->currentPage(), 6);

        // While a text field in the page has the focus, no page key turns; Esc still goes back.
        auto* field = new QLineEdit(screen);
        field->show();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Left);
        QApplication::sendEvent(screen, new QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier));
        QCOMPARE(s->currentPage(), 6);
        s->_toggleControls();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(screen, &esc);
        QVERIFY(!s->controlsShown()); // the first Esc hides the bars, the page stays
        QCOMPARE(open->stack->depth(), 2);
    }

    void countsPagesTurnedAndSavesOnceAfterTheLastTurn()
    {
        const Book book = import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=1"));
        auto open = this->open(book);
        PdfReaderScreenState* s = open->state();
        s->_onPageChanged(2);
        m_clock->advance(300);
        s->_onPageChanged(3);
        m_clock->advance(599);
        QCOMPARE(s->saver().savesWritten(), 0);
        m_clock->advance(1);
        QVERIFY(test::waitUntil([&] { return s->saver().savesWritten() == 1; }));
        QCOMPARE(stored(book.id).lastCfi, std::optional<QString>("pdf:p=3"));
        QCOMPARE(stored(book.id).lastPercentage, 0.5);

        // A report of the page already shown changes nothing and counts nothing.
        s->_onPageChanged(3);
        QVERIFY(!s->saver().isPending());

        // Up to five pages count as turned, a longer jump as one; jumps without a turn count none.
        s->_onPageChanged(1, false);
        s->_onPageChanged(6); // 5 pages
        s->_onPageChanged(1); // 5 pages
        s->_onPageChanged(2, false); // a move without a turn: none
        // A jump of the paged view counts by the view's own report, which comes first: 4 pages.
        s->_goToPage(6);
        m_clock->advance(61000); // the checkpoint writes the row
        qint64 pages = -1;
        QVERIFY(test::waitUntil([&] {
            for (const ReadingSession& r : test::await(ReadingStatsRepository(sharedDatabase()).allSessions()))
                if (r.bookId == book.id)
                    pages = r.pagesTurned;
            return pages == 16;
        }));
    }

    void leavingRightAfterATurnKeepsIt()
    {
        const Book book = import(QStringLiteral("book.pdf"));
        auto open = this->open(book);
        PdfReaderScreenState* s = open->state();
        QTest::keyClick(open->screen, Qt::Key_Right);
        QTest::keyClick(open->screen, Qt::Key_Right);
        QVERIFY(s->saver().isPending());
        QTest::keyClick(open->screen, Qt::Key_Escape);
        QTest::keyClick(open->screen, Qt::Key_Escape); // a second Esc while leaving closes nothing else
        // The page is popped, then deleted on a later turn of the loop.
        QVERIFY(test::waitUntil([&] { return open->stack->depth() == 1 && !open->screen; }));
        QCOMPARE(stored(book.id).lastCfi, std::optional<QString>("pdf:p=3"));
        QVERIFY(!PreferenceStore::instance().getString(BookRepository::activeReadingBookIdKey));
    }

    void closingTheWindowFlushesTheWaitingSave()
    {
        const Book book = import(QStringLiteral("book.pdf"));
        auto open = this->open(book);
        PdfReaderScreenState* s = open->state();
        // A blur writes no position.
        s->_onPageChanged(4);
        DesktopWindowBootstrap::instance().onWindowBlur();
        QTest::qWait(50);
        QCOMPARE(stored(book.id).lastCfi, std::optional<QString>());
        // A close within the 600 ms does.
        test::await(DesktopWindowBootstrap::instance().onWindowClose());
        QCOMPARE(stored(book.id).lastCfi, std::optional<QString>("pdf:p=4"));
        QVERIFY(!s->saver().isPending());
    }

    void scrollModeGoesThroughTheSettingsWriter()
    {
        SettingsController& settings = settingsControllerProvider();
        test::await(settings.ready());
        test::await(settings.setAiConfig(QStringLiteral("sk-secret-key"), QStringLiteral("https://ai.example"), {}));
        const Book book = import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=3"));
        auto open = this->open(book);
        PdfReaderScreenState* s = open->state();
        QVERIFY(!s->scrollMode());
        test::await(s->_switchScrollMode(true));
        QVERIFY(s->scrollMode());
        QVERIFY(open->screen->scrollView());
        QVERIFY(!open->screen->pagedView());
        QCOMPARE(s->currentPage(), 3);
        // Every screen sees the new mode, nothing else changed, and no secret is in the preferences.
        QVERIFY(settings.value().scrollReadingMode);
        QCOMPARE(settings.value().aiBaseUrl, QStringLiteral("https://ai.example"));
        test::await(PreferenceStore::instance().setBool(QStringLiteral("test.flush"), true));
        QFile prefs(PreferenceStore::instance().filePath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray text = prefs.readAll();
        QVERIFY(text.contains("scrollReadingMode"));
        QVERIFY(!text.contains("sk-secret-key"));

        // The scroll view shows page 3 at the top and reports pages as it scrolls.
        PdfScrollView* view = open->screen->scrollView();
        QVERIFY(test::waitUntil([&] { return view->isReady(); }));
        QCOMPARE(view->pageInView(), 3);
        QTest::keyClick(open->screen, Qt::Key_Space);
        QCOMPARE(s->currentPage(), 4);
        QVERIFY(test::waitUntil([&] { return view->pageInView() == 4; }));
        view->verticalScrollBar()->setValue(int(view->pageRect(6).top()));
        QCOMPARE(s->currentPage(), 6);

        // And back: the paged view opens on the current page; the document was not opened again.
        const std::shared_ptr<PdfDocument> document = s->documentModel().document();
        test::await(s->_switchScrollMode(false));
        QVERIFY(open->screen->pagedView());
        QCOMPARE(open->screen->pagedView()->currentIndex(), 5);
        QCOMPARE(s->documentModel().document(), document);
        QVERIFY(!settings.value().scrollReadingMode);
    }

    void cropSwitchBelongsToTheBook()
    {
        const Book book = import(QStringLiteral("book.pdf"));
        const Book other = import(QStringLiteral("rotated90.pdf"));
        {
            auto open = this->open(book);
            PdfReaderScreenState* s = open->state();
            QVERIFY(!s->autoCrop());
            test::await(s->_toggleAutoCrop(true));
            // The rectangle of the loaded document, as the cropper finds it, reaches the shown page.
            const PdfPageRect found
                = test::await(PdfMarginCropper::detectForDocument(s->documentModel().document(), 1));
            QCOMPARE(s->cropRect(), std::optional(found));
        }
        auto again = this->open(book);
        QVERIFY(again->state()->autoCrop());
        QVERIFY(!this->open(other)->state()->autoCrop());
        test::await(again->state()->_toggleAutoCrop(false));
        QVERIFY(!again->state()->cropRect());
        QCOMPARE(PreferenceStore::instance().getBool(PdfReaderScreenState::cropPrefKey(book.id)), std::optional(false));
    }

    void selectsTheWordsUnderThePress_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("rotation");
        QTest::newRow("plain") << "book.pdf" << 0;
        QTest::newRow("rotated 90") << "rotated90.pdf" << 90;
        QTest::newRow("rotated 270") << "rotated270.pdf" << 270;
    }

    void selectsTheWordsUnderThePress()
    {
        QFETCH(QString, file);
        QFETCH(int, rotation);
        // Where "quick" stands on the unturned page, turned the way the file shows it.
        QPointF word;
        {
            auto plain = open(import(QStringLiteral("book.pdf")));
            ZoomablePdfPage* page = shownPage(*plain);
            test::await(page->longPressAt(page->pageBox().center()));
            word = wordCentre(page->textLayer(), QStringLiteral("quick"));
            QVERIFY(!word.isNull());
        }
        const QPointF shown = rotation == 90 ? QPointF(1 - word.y(), word.x())
            : rotation == 270                ? QPointF(word.y(), 1 - word.x())
                                             : word;
        auto open = this->open(import(file));
        PdfReaderScreenState* s = open->state();
        ZoomablePdfPage* page = shownPage(*open);
        const QRectF box = page->pageBox();
        test::await(
            page->longPressAt(QPointF(box.left() + shown.x() * box.width(), box.top() + shown.y() * box.height())));
        QVERIFY(s->activeSelection());
        QVERIFY2(s->activeSelection()->text.contains(QStringLiteral("quick")), qPrintable(s->activeSelection()->text));
        QCOMPARE(s->activeSelection()->pageNumber, 1);
        QVERIFY(s->activeSelection()->text.size() <= 19);

        // The line boxes lie on the ink of those words in the rendered page.
        const QImage image = rendered(*open, 1, QSize(int(box.width()), int(box.height())));
        int ink = 0;
        int area = 0;
        for (const PdfPageRect& r : s->activeSelection()->lineRects) {
            const QRect px = r.mappedInto(QRectF(QPointF(0, 0), image.size())).toAlignedRect();
            for (int y = px.top(); y <= px.bottom(); ++y)
                for (int x = px.left(); x <= px.right(); ++x, ++area)
                    ink += qGray(image.pixel(qBound(0, x, image.width() - 1), qBound(0, y, image.height() - 1))) < 128;
        }
        QVERIFY2(area > 0 && ink > area / 20, qPrintable(QStringLiteral("%1 of %2").arg(ink).arg(area)));

        // A handle drag moves that end; dragging the end before the start swaps them.
        const PdfActiveSelection first = *s->activeSelection();
        const PdfPageRect lastLine = first.lineRects.last();
        page->dragHandle(false,
            QPointF(box.left() + lastLine.right * box.width() + 2, box.top() + lastLine.bottom * box.height() + 20));
        QVERIFY(s->activeSelection());
        QVERIFY(s->activeSelection()->text != first.text || rotation != 0);
        if (rotation == 0) {
            // The end handle taken onto "Page", before the start: the ends swap, and the selection
            // now lies within "Page", before where it started.
            const QPointF pageWord = wordCentre(page->textLayer(), QStringLiteral("Page"));
            const double lineHeight = std::clamp(lastLine.height() * box.height(), 12.0, 36.0);
            page->dragHandle(false,
                QPointF(box.left() + pageWord.x() * box.width(),
                    box.top() + pageWord.y() * box.height() + 0.55 * lineHeight));
            QVERIFY(s->activeSelection());
            QVERIFY2(
                QStringLiteral("Page").contains(s->activeSelection()->text), qPrintable(s->activeSelection()->text));
        }
        // A tap clears the selection.
        page->tapAt(box.center());
        QVERIFY(!s->activeSelection());
    }

    // A mouse dragged across the text selects it, from where the drag began to where it is now; a
    // drag that begins off the text still turns the page.
    void mouseDragSelectsText()
    {
        auto open = this->open(import(QStringLiteral("book.pdf")));
        PdfReaderScreenState* s = open->state();
        ZoomablePdfPage* page = shownPage(*open);
        const QRectF box = page->pageBox();
        test::await(page->longPressAt(box.center())); // the text, to know where the words stand
        page->tapAt(box.center());
        QVERIFY(!s->activeSelection());
        // A drag selects from the letter it starts on: it starts on the word's first letter.
        const auto onScreen = [&](const QString& word) {
            const QPointF at = wordCentre(page->textLayer(), word, true);
            return QPointF(box.left() + at.x() * box.width(), box.top() + at.y() * box.height()).toPoint();
        };
        const QPoint quick = onScreen(QStringLiteral("quick"));
        const QPoint fox = onScreen(QStringLiteral("fox"));
        QVERIFY(!quick.isNull() && !fox.isNull());

        QTest::mousePress(page, Qt::LeftButton, {}, quick);
        QTest::mouseMove(page, quick + QPoint(12, 0));
        QTest::mouseMove(page, fox);
        QTest::mouseRelease(page, Qt::LeftButton, {}, fox);
        QVERIFY(s->activeSelection());
        const QString text = s->activeSelection()->text;
        QVERIFY2(text.startsWith(QStringLiteral("quick")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("f")), qPrintable(text));
        QCOMPARE(s->currentPage(), 1);

        // From the blank margin leftwards: a swipe to the next page, no selection.
        page->tapAt(box.center());
        const QPoint margin(int(box.right()) - 4, int(box.bottom()) - 4);
        QTest::mousePress(page, Qt::LeftButton, {}, margin);
        for (int dx = 20; dx <= 240; dx += 20)
            QTest::mouseMove(page, margin - QPoint(dx, 0));
        QTest::mouseRelease(page, Qt::LeftButton, {}, margin - QPoint(240, 0));
        QVERIFY(!s->activeSelection());
        QVERIFY(test::waitUntil([&] { return s->currentPage() == 2; }));
    }

    void scannedPageOffersThePageThoughtInstead()
    {
        auto open = this->open(import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=4")));
        PdfReaderScreenState* s = open->state();
        ZoomablePdfPage* page = shownPage(*open);
        QCOMPARE(page->pageNumber(), 4);
        for (int attempt = 0; attempt < 3; ++attempt) {
            test::await(page->longPressAt(page->pageBox().center()));
            QVERIFY(!s->activeSelection());
            QCOMPARE(page->textLayer().health(), PdfPageTextHealth::noTextLayer);
            QVERIFY(page->textLayer().isLoaded()); // read once, kept: no loop of retries
        }
        QVERIFY(
            test::waitUntil([&] { return snackText(open->window.get()) == PdfReaderScreenState::scannedPageNotice; }));
    }

    void filesThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("removeFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "book.pdf" << true << PdfReaderScreenState::missingFileText;
        // The import refuses an encrypted file; one can still arrive in place of a book's file (a
        // copy fetched from the drive), and the reader says what it is.
        QTest::newRow("password") << "secret.pdf" << false
                                  << QStringLiteral("打开 PDF 失败：此 PDF 已加密，需要密码才能打开");
    }

    void filesThatCannotBeRead()
    {
        QFETCH(QString, file);
        QFETCH(bool, removeFile);
        QFETCH(QString, message);
        const Book book = import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=2"));
        QVERIFY(QFile::remove(book.filePath));
        if (!removeFile)
            QVERIFY(QFile::copy(m_books.path(file), book.filePath));
        auto open = this->open(book, std::nullopt, false);
        QVERIFY(test::waitUntil([&] { return open->screen->errorView() != nullptr; }, 15000));
        auto* text = open->screen->errorView()->findChild<QLabel*>(QStringLiteral("PdfErrorText"));
        QVERIFY(test::waitUntil([&] { return text && text->text() == message; }));
        QCOMPARE(open->state()->pageCount(), 0);
        if (removeFile)
            QVERIFY(!open->state()->tracker());
        // Keys do nothing but Esc; "返回书架" leaves, and nothing was saved.
        QTest::keyClick(open->screen, Qt::Key_Right);
        auto* back = open->screen->errorView()->findChild<QPushButton*>(QStringLiteral("PdfErrorBack"));
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        QVERIFY(test::waitUntil([&] { return open->stack->depth() == 1; }));
        QCOMPARE(stored(book.id).lastCfi, std::optional<QString>("pdf:p=2"));
    }

    void drawsStoredHighlightsFromTheDatabase()
    {
        const Book book = import(QStringLiteral("book.pdf"));
        const QList<std::tuple<HighlightType, HighlightColor, double>> styles {
            { HighlightType::marker, HighlightColor::yellow, 0.30 },
            { HighlightType::straight, HighlightColor::red, 0.50 },
            { HighlightType::wavy, HighlightColor::blue, 0.70 },
        };
        int n = 0;
        for (const auto& [type, color, y] : styles)
            test::storePdfHighlight(
                book.id, QStringLiteral("hl-%1").arg(++n), type, color, 1, { 0.2, y, 0.8, y + 0.03 });
        Book withStale = book;
        Highlight stale;
        stale.id = QStringLiteral("hl-stale");
        stale.cfiRange = PdfLocator::encodeHighlight(1, { { 0.1, 0.9, 0.9, 0.95 } });
        withStale.highlights = { stale };
        auto open = this->open(withStale);
        PdfReaderScreenState* s = open->state();
        QCOMPARE(s->highlights().size(), 3); // the database's list, not the book's
        ZoomablePdfPage* page = shownPage(*open);
        QVERIFY(test::waitUntil([&] { return s->documentModel().tiles()->count() > 0; }, 10000));
        const QImage shot = page->grab().toImage();
        const QRectF box = page->pageBox();
        const auto at = [&](double fx, double fy) {
            return shot.pixel(QPointF(box.left() + fx * box.width(), box.top() + fy * box.height()).toPoint());
        };
        const auto hueNear = [](QRgb a, QRgb b) {
            return qAbs(QColor(a).hue() - QColor(b).hue()) < 20 && QColor(a).saturation() > 40;
        };
        QVERIFY(hueNear(at(0.5, 0.315), highlightColorRgb(HighlightColor::yellow)));
        bool underline = false;
        for (int dy = 0; dy < 4 && !underline; ++dy)
            underline = hueNear(
                shot.pixel(QPoint(int(box.left() + 0.5 * box.width()), int(box.top() + 0.53 * box.height()) + dy)),
                highlightColorRgb(HighlightColor::red));
        QVERIFY(underline);
        QVERIFY(!hueNear(at(0.5, 0.91), highlightColorRgb(HighlightColor::red)));

        // A tap on a stored highlight is the highlight's, never a page turn.
        std::optional<QString> tapped;
        const_cast<PdfReaderScreenHost&>(s->host()).storedHighlightTapped = [&](const Highlight& h) { tapped = h.id; };
        page->tapAt(QPointF(box.left() + 0.5 * box.width(), box.top() + 0.515 * box.height()));
        QCOMPARE(tapped, std::optional<QString>("hl-2"));
        QCOMPARE(s->currentPage(), 1);

        // Removing through the highlight editor takes it off the page.
        test::await(s->editor().remove(*s->editor().find(QStringLiteral("hl-2"))));
        QCOMPARE(s->_highlightsForPage(1).size(), 2);
    }

    // A change of the highlights shows at once in both modes: added, restyled and removed.
    void highlightChangesAreRedrawn()
    {
        auto open = this->open(import(QStringLiteral("book.pdf")));
        PdfReaderScreenState* s = open->state();
        QVERIFY(test::waitUntil([&] { return s->documentModel().tiles()->count() > 0; }, 10000));
        const PdfPageRect rect { 0.2, 0.60, 0.8, 0.64 };
        const auto colourAt = [&]() -> QRgb {
            if (s->scrollMode()) {
                PdfScrollView* view = open->screen->scrollView();
                const QImage shot = view->viewport()->grab().toImage();
                const QRectF page = view->pageRect(1).translated(0, -view->verticalScrollBar()->value());
                return shot.pixel(
                    QPointF(page.left() + 0.5 * page.width(), page.top() + 0.62 * page.height()).toPoint());
            }
            ZoomablePdfPage* page = shownPage(*open);
            const QImage shot = page->grab().toImage();
            const QRectF box = page->pageBox();
            return shot.pixel(QPointF(box.left() + 0.5 * box.width(), box.top() + 0.62 * box.height()).toPoint());
        };
        for (const bool scroll : { false, true }) {
            test::await(s->_switchScrollMode(scroll));
            if (scroll)
                QVERIFY(test::waitUntil([&] { return open->screen->scrollView()->isReady(); }));
            QVERIFY(!hueNear(colourAt(), highlightColorRgb(HighlightColor::red)));
            Highlight h;
            h.id = scroll ? QStringLiteral("hl-scroll") : QStringLiteral("hl-paged");
            h.bookId = s->book().id;
            h.type = HighlightType::marker;
            h.color = HighlightColor::red;
            h.cfiRange = PdfLocator::encodeHighlight(1, { rect });
            h.createdAt = QDateTime::currentDateTime();
            QVERIFY(test::await(s->editor().save(h, std::nullopt)));
            QVERIFY(test::waitUntil([&] { return hueNear(colourAt(), highlightColorRgb(HighlightColor::red)); }));
            test::await(s->editor().updateStyle(h.id, HighlightType::marker, HighlightColor::blue));
            QVERIFY(test::waitUntil([&] { return hueNear(colourAt(), highlightColorRgb(HighlightColor::blue)); }));
            QVERIFY(test::await(s->editor().remove(*s->editor().find(h.id))));
            QVERIFY(test::waitUntil([&] {
                const QRgb now = colourAt();
                return !hueNear(now, highlightColorRgb(HighlightColor::blue))
                    && !hueNear(now, highlightColorRgb(HighlightColor::red));
            }));
        }
        test::await(s->_switchScrollMode(false)); // the mode is a setting: the next page opens paged
    }

    // The page's neighbours are rendered ahead from the start, and a turn by one shows the page
    // rendered ahead: it renders only the new neighbour.
    void rendersTheNeighboursAhead()
    {
        auto open = this->open(import(QStringLiteral("book.pdf"), QStringLiteral("pdf:p=3")));
        PdfReaderScreenState* s = open->state();
        PdfTileCache* tiles = s->documentModel().tiles();
        ZoomablePdfPage* page = shownPage(*open);
        const int width = int(std::lround(page->pageBox().width() * page->devicePixelRatioF()));
        const auto rendered = [&](int n) { return tiles->contains(PdfTileKey { n - 1, width }); };
        QVERIFY(test::waitUntil([&] { return rendered(2) && rendered(3) && rendered(4); }, 10000));
        const int before = tiles->rendersStarted();
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(open->screen, &right);
        QVERIFY(test::waitUntil([&] { return rendered(5) && !open->screen->pagedView()->isAnimating(); }, 10000));
        QCOMPARE(s->currentPage(), 4);
        QCOMPARE(tiles->rendersStarted(), before + 1);
        QVERIFY(rendered(3) && rendered(4));
    }

    // A zoom asks for the tiles of its scale when it happens, not when the page paints, and the page
    // then shows them, never the scale before it: on screen is the page as rendered at that zoom.
    void zoomedPageShowsTheTilesOfItsZoom()
    {
        auto open = this->open(import(QStringLiteral("book.pdf")));
        PdfReaderScreenState* s = open->state();
        PdfTileCache* tiles = s->documentModel().tiles();
        ZoomablePdfPage* page = shownPage(*open);
        QVERIFY(test::waitUntil([&] { return tiles->count() >= 2; }, 10000));
        const std::shared_ptr<PdfDocument> document = s->documentModel().document();
        const QRectF box = page->pageBox();
        // What the page shows at its zoom, from a render of the whole page at a scale (sharp: the
        // zoom's; blurred: the unzoomed page's, scaled up).
        const auto expected = [&](bool sharp) {
            const QTransform t = page->zoomTransform();
            const int width = int(std::lround(box.width() * t.m11()));
            const QSize scaled = PdfTileCache::scaledPageSize(document->pageSize(0), width);
            QImage whole = sharp
                ? test::await(document->render(0, scaled))
                : test::await(document->render(0,
                                  PdfTileCache::scaledPageSize(document->pageSize(0), int(std::lround(box.width())))))
                      .scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            tiles->filter().apply(whole); // the skin's, as on the page
            QImage view(page->size(), QImage::Format_RGB32);
            view.fill(Qt::white);
            QPainter p(&view);
            p.drawImage(QPointF(box.left() * t.m11() + t.dx(), box.top() * t.m11() + t.dy()), whole);
            return view;
        };
        // The line of text at the top of the page, where blur shows.
        const auto textBand = [&](const QImage& image) {
            const QRectF line = page->zoomTransform().mapRect(
                QRectF(box.left(), box.top() + 0.10 * box.height(), box.width() * 0.6, 0.08 * box.height()));
            return image.copy(line.toAlignedRect().intersected(page->rect()));
        };
        const int paper = qGray(tiles->filter().map(0xFFFFFFFF));
        for (const double zoom : { 2.0, 3.0 }) {
            // No paint while the tiles are asked for and rendered.
            page->setUpdatesEnabled(false);
            const int before = tiles->rendersStarted();
            page->zoomBy(
                zoom / PdfPageGeometry::largestScale(page->zoomTransform()), QPointF(box.left() + 60, box.top() + 60));
            QCOMPARE(PdfPageGeometry::largestScale(page->zoomTransform()), zoom);
            QVERIFY(test::waitUntil([&] { return tiles->rendersStarted() > before; }, 10000));
            page->setUpdatesEnabled(true);
            const QImage reference = textBand(expected(true));
            const double blurred = inkDistance(textBand(expected(false)), reference, paper);
            double distance = 255;
            QVERIFY2(test::waitUntil(
                         [&] {
                             distance = inkDistance(textBand(page->grab().toImage()), reference, paper);
                             return distance < blurred * 0.75;
                         },
                         10000),
                qPrintable(QStringLiteral("%1, blurred %2").arg(distance).arg(blurred)));
            qInfo("zoom %.1f: distance %.2f, blurred %.2f", zoom, distance, blurred);
        }
    }

    void zoomByDoubleClickWheelAndNotWithASelection()
    {
        auto open = this->open(import(QStringLiteral("book.pdf")));
        PdfReaderScreenState* s = open->state();
        ZoomablePdfPage* page = shownPage(*open);
        const QPointF p = page->pageBox().center();
        page->doubleTapAt(p);
        QVERIFY(s->pageZoomed());
        QCOMPARE(PdfPageGeometry::largestScale(page->zoomTransform()), 2.2);
        // Zoomed pages render tiles at the zoom, beyond the whole page.
        QVERIFY(test::waitUntil([&] { return s->documentModel().tiles()->count() >= 2; }, 10000));
        page->doubleTapAt(p);
        QVERIFY(!s->pageZoomed());
        QWheelEvent wheel(p, page->mapToGlobal(p), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(page, &wheel);
        QVERIFY(s->pageZoomed());
        QCOMPARE(s->currentPage(), 1); // Ctrl+wheel zooms, it does not turn
        s->_goToPage(2);
        QVERIFY(!s->pageZoomed());
        page = shownPage(*open);
        const QRectF box = page->pageBox();
        test::await(page->longPressAt(QPointF(box.left() + 0.3 * box.width(), box.top() + 0.141 * box.height())));
        QVERIFY(s->activeSelection());
        page->doubleTapAt(p);
        page->zoomBy(2, p);
        QVERIFY(!s->pageZoomed());

        // A page turned away from zoomed comes back unzoomed.
        s->onSelectionChanged(std::nullopt);
        page->doubleTapAt(p);
        QVERIFY(s->pageZoomed());
        s->_goToPage(3);
        s->_goToPage(2);
        QVERIFY(!PdfPageGeometry::isZoomed(shownPage(*open)->zoomTransform()));
    }

    // A double click zooms only when both of its clicks reach the page: double-clicking a cover on
    // the shelf opens the book, and its second click must neither zoom nor tap the page that opened.
    void doubleClickZoomsOnlyWhenBothClicksHitThePage()
    {
        auto open = this->open(import(QStringLiteral("book.pdf")));
        PdfReaderScreenState* s = open->state();
        ZoomablePdfPage* page = shownPage(*open);
        const QPointF p = page->pageBox().center();
        const auto send = [&](QEvent::Type type) {
            QMouseEvent event(type, p, page->mapToGlobal(p), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(page, &event);
        };
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
        // Neither a zoom nor a tap (which would show the bars once the double-click time is over).
        QVERIFY(!test::waitUntil([&] { return s->controlsShown(); }, QApplication::doubleClickInterval() + 300));
        QVERIFY(!s->pageZoomed());

        send(QEvent::MouseButtonPress);
        send(QEvent::MouseButtonRelease);
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
        QVERIFY(s->pageZoomed());
        QCOMPARE(PdfPageGeometry::largestScale(page->zoomTransform()), 2.2);
    }

    void outlineGivesTheChapterOnTheOverlay()
    {
        auto open = this->open(import(QStringLiteral("outline.pdf"), QStringLiteral("pdf:p=7")));
        PdfReaderScreenState* s = open->state();
        QVERIFY(test::waitUntil([&] { return s->outline().size() == 3; }));
        QCOMPARE(s->outline()[1].label, QStringLiteral("未命名章节"));
        QCOMPARE(s->outline()[2].href, QString());
        QCOMPARE(s->_currentChapterTitle(), QStringLiteral("小节"));
        s->_goToPage(4);
        QCOMPARE(s->_currentChapterTitle(), QStringLiteral("第一章"));
    }

    // Last: it ends the event loop the way the program's quit does.
    void quittingRightAfterATurnKeepsIt()
    {
        const Book book = import(QStringLiteral("book.pdf"));
        auto open = this->open(book);
        Clock::setCurrent(nullptr);
        open->state()->_onPageChanged(5);
        QVERIFY(open->state()->saver().isPending());
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        // Read from the disk, as the next start would.
        QFile prefs(PreferenceStore::instance().filePath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY2(prefs.readAll().contains("pdf:p=5"), "the turn before the quit is not on disk");
    }
};

QTEST_MAIN(PdfReaderPageTest)
#include "PdfReaderPageTest.moc"
