// Text from a book is shown as written on every screen it reaches. Titles, authors, chapter labels,
// notes, search hits, highlights and thoughts carry <img> tags naming files outside the data folder,
// <b> markup and entities; the shelf and the reading page with all its panels are walked, every
// label painted and every tooltip shown. No named file may be opened, and the markup must appear
// as text.
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include <nlohmann/json.hpp>

#include "support/EpubBuilder.h"
#include "reader/support/StandInKernel.h"
#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/SafeText.h"
#include "reader/features/reader/ReaderFolder.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/parts/DesktopReaderChrome.h"
#include "reader/ui/reader/ReaderNotesMarkdownDialog.h"
#include "reader/ui/reader/ReaderScreen.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "support/ProcessWatch.h"
#include "support/TestSupport.h"

using namespace veskly;
using veskly::test::await;
using veskly::test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// What every hostile text holds; the markup must show literally, the entity undecoded.
const QString kShown = QStringLiteral("<b>粗</b> &amp;");
// The part of kShown before the entity. An elided label can lose the end of its text, so a match
// on this shorter string still tells literal markup from rendered markup.
const QString kMarkup = QStringLiteral("<b>粗</b>");

// Rich text rendered without fetching anything, to see what a label shows.
class InertDocument : public QTextDocument {
protected:
    // The hostile texts hold img tags, and the stock QTextDocument would try to load the local
    // files they name. Handing back an invalid QVariant keeps the check from opening the very file
    // the watch looks for.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Follows the choice QLabel makes from its text format. Plain text, and auto text that does not
// look rich, comes back untouched; the rest is parsed and flattened to what a reader would see. A
// label rendering "<b>粗</b> &amp;" as rich text gives "粗 &" here, so the lost tags show up in the
// comparison.
QString shownText(const QLabel* label)
{
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    InertDocument doc;
    if (format == Qt::MarkdownText)
        doc.setMarkdown(label->text());
    else
        doc.setHtml(label->text());
    return doc.toPlainText();
}

// QToolTip gives no access to its window, so it is found among the top-level widgets by class
// name. QTipLabel is private to Qt but derives from QLabel, which makes the cast valid. Null means
// no tip is on screen, which is normal for a widget or row without one.
QLabel* visibleToolTip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return static_cast<QLabel*>(w);
    return nullptr;
}

} // namespace

// Stops the test at the first screen that shows markup.
#define PLAIN_ON(...)                                                                                                  \
    do {                                                                                                               \
        expectPlain(__VA_ARGS__);                                                                                      \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)

// Both tests take the same path: hostile() feeds hostileBook() and the kernel messages, a screen
// shows them, and expectPlain() walks that screen and then reads the file watch.
class BookTextPlainTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_assets;
    // Holds the file the img tags name, in a directory of its own apart from the reader assets.
    QTemporaryDir m_outside;
    QTemporaryDir m_files;
    // Created once in initTestCase() and read after each walk, so an opened file is reported at
    // the screen where it is first noticed.
    std::unique_ptr<test::FileOpenWatch> m_watch;
    // The bridge made by factory() writes here through a raw pointer, so the list is a member and
    // outlives the screens of a test.
    QStringList m_calls;
    QString m_sentinel;

    // "<what> <b>粗</b> &amp; <img …><img …> &#8212;", the pictures named by path and by URL. The
    // markup comes first, so what an elided label keeps still holds it.
    QString hostile(const QString& what) const
    {
        // The call to arg() binds to the literal alone, not to `what`. Its three-argument form
        // fills the places in one pass, so a percent sign in a path is not taken for another
        // place.
        return what
            + QStringLiteral(" %1 <img src=\"%2\"><img src=\"%3\" width=\"900\"> &#8212;")
                  .arg(kShown, m_sentinel, QUrl::fromLocalFile(m_sentinel).toString());
    }

    // Paints everything under `root` and shows every tooltip there, as hovering would. Each place
    // that shows a hostile text must show it literally; returns how many such places there were.
    int walk(QWidget* root, QStringList& failures)
    {
        // Rendering to a pixmap forces the paint even where the platform would delay it. Rich text
        // that loads pictures would do so now, before expectPlain() reads the watch.
        root->grab();
        int seen = 0;
        // Judges one shown text. Without 粗 it is not a book text and is ignored. Literal "<b>粗</b>
        // &amp; <img" holds kMarkup and has "&a" after the space, so it passes. "粗 & " has lost
        // its tags and fails the first test; "<b>粗</b> & <img" kept the tags but had its entity
        // decoded and fails the second.
        const auto check = [&](const QString& shown, const QString& where) {
            if (!shown.contains(QStringLiteral("粗")))
                return;
            // Counted before the verdict, so a place that fails still counts as seen.
            ++seen;
            // An elided label may end inside the entity; a decoded one would read "& ".
            if (!shown.contains(kMarkup) || shown.contains(kMarkup + QStringLiteral(" & ")))
                failures << where + QStringLiteral(": ") + shown.left(120);
        };
        for (QLabel* label : root->findChildren<QLabel*>()) {
            // Hidden labels, such as those on a page not in front, are left out; they are walked
            // when their screen is shown. The raw text is tested first, so labels without book
            // text are never parsed.
            if (label->isVisibleTo(root) && label->text().contains(QStringLiteral("粗")))
                check(shownText(label), QStringLiteral("label ") + label->objectName());
        }
        // Sends the event a resting mouse would cause, with the position local to the target and
        // on the screen. sendEvent() returns after the handler has run, so the tip can be looked
        // for at once. The tip is painted as well, since it is a label that could load pictures
        // too.
        const auto showTip = [&](QWidget* target, QPoint at, const QString& where) {
            QHelpEvent event(QEvent::ToolTip, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
            if (QLabel* tip = visibleToolTip()) {
                tip->grab();
                check(shownText(tip), where);
            }
            QToolTip::hideText();
        };
        // A shown tip is a child of the widget it belongs to, and the next tip deletes it.
        QList<QPointer<QWidget>> widgets { root };
        // The children are collected before the first tip appears, because showing tips adds and
        // deletes widgets while the loop below runs.
        for (QWidget* child : root->findChildren<QWidget*>())
            widgets.append(child);
        for (const QPointer<QWidget>& w : std::as_const(widgets)) {
            // A tip found among the children may have been deleted by a later one. Its QPointer is
            // then null and must be tested before the widget is used.
            if (!w || !w->isVisibleTo(root))
                continue;
            if (!w->toolTip().isEmpty())
                showTip(w, w->rect().center(), QStringLiteral("tooltip of ") + w->objectName());
            if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
                const QAbstractItemModel* model = view->model();
                // Goes through the top-level rows and column 0 only. A view without a model runs
                // no round, as the model is tested before rowCount() is called.
                for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row) {
                    // A row drawn from its model (the contents) shows its text as plain text.
                    const QString rowText = model->index(row, 0, view->rootIndex()).data().toString();
                    if (rowText.contains(QStringLiteral("粗")))
                        check(rowText, QStringLiteral("row of ") + w->objectName());
                    // visualRect() is in viewport coordinates, and item views handle tooltips on
                    // their viewport, so the event goes there and not to the view. A row without a
                    // valid rectangle has no point to hover.
                    const QRect r = view->visualRect(model->index(row, 0, view->rootIndex()));
                    if (r.isValid())
                        showTip(view->viewport(), r.center(), QStringLiteral("item tooltip"));
                }
            }
        }
        return seen;
    }

    // Fails when a book text is altered, when fewer than `atLeast` are seen, or when the watched
    // file was opened. Pass 0 where the text is painted directly or sits in a text edit, which
    // walk() does not count. QVERIFY2 returns from this function only, so tests call it through
    // PLAIN_ON, which ends the caller too.
    void expectPlain(QWidget* root, const char* screen, int atLeast = 1)
    {
        QStringList failures;
        const int seen = walk(root, failures);
        QVERIFY2(
            failures.isEmpty(), qPrintable(QString::fromLatin1(screen) + QStringLiteral(": ") + failures.join(u'\n')));
        // Without this bound a screen that shows no book text at all would pass, since walk()
        // finds no failure on it.
        QVERIFY2(seen >= atLeast,
            qPrintable(QStringLiteral("%1: %2 book texts seen").arg(QString::fromLatin1(screen)).arg(seen)));
        // Read last, after the labels are painted and the tips shown. Comparing with an empty list
        // makes a failure report the difference.
        QCOMPARE(m_watch->opened(), QStringList());
    }

    // The archive on disk is an ordinary small EPUB; the hostile texts are in the record beside
    // it: title, author, bookmark, highlight, thought and AI messages. m_sentinel must be set
    // before this is called, or the img tags name nothing.
    Book hostileBook()
    {
        Book book;
        book.id = QStringLiteral("1700000000000");
        book.title = hostile(QStringLiteral("书名"));
        book.author = hostile(QStringLiteral("作者"));
        book.filePath = BookRepository::bookFilePath(book.id, BookFormat::epub);
        book.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
        // The folder is made first because the book's file is written straight into it on the next
        // step.
        QDir().mkpath(QFileInfo(book.filePath).absolutePath());
        test::writeFile(book.filePath, test::makeEpub(QStringLiteral("山居"), { QStringLiteral("一") }, 3));
        Bookmark mark;
        mark.id = QStringLiteral("1700000001000");
        mark.cfi = QStringLiteral("epubcfi(/6/2!/4/2)");
        mark.chapterTitle = hostile(QStringLiteral("书签"));
        mark.createdAt = QDateTime::fromMSecsSinceEpoch(1700000001000);
        book.bookmarks = { mark };
        Highlight h;
        h.id = QStringLiteral("hl-1700000002000");
        h.bookId = book.id;
        h.cfiRange = QStringLiteral("epubcfi(/6/2!/4/2,/1:0,/1:4)");
        h.text = hostile(QStringLiteral("划线"));
        h.chapterTitle = hostile(QStringLiteral("章节"));
        h.createdAt = QDateTime::fromMSecsSinceEpoch(1700000002000);
        HighlightNote note;
        note.id = QStringLiteral("note-1");
        note.content = hostile(QStringLiteral("想法"));
        note.createdAt = h.createdAt;
        // One thought and one AI thread hang on the single highlight, so its id alone opens both
        // the thoughts panel and the companion later.
        h.notes = { note };
        AiThread thread;
        thread.id = QStringLiteral("ait-1700000003000");
        thread.createdAt = QDateTime::fromMSecsSinceEpoch(1700000003000);
        thread.messages = { AiMessage { AiRole::user, hostile(QStringLiteral("追问")), thread.createdAt, std::nullopt },
            AiMessage { AiRole::assistant, hostile(QStringLiteral("释义")), thread.createdAt, std::nullopt } };
        h.aiThreads = { thread };
        book.highlights = { h };
        return book;
    }

    // Gives the screen a recording bridge instead of a web page. The coroutine awaits nothing, so
    // the captured `this` is used only during the call itself.
    ReaderBridgeFactory factory()
    {
        return [this](ReaderWebViewBridge::Callbacks callbacks,
                   QString) -> QCoro::Task<std::unique_ptr<ReaderWebViewBridge>> {
            // Kept so that the test, not a browser, decides when the page has finished loading.
            m_pageFinished = callbacks.pageFinished;
            auto bridge = std::make_unique<test::RecordingBridge>();
            bridge->calls = &m_calls;
            co_return std::unique_ptr<ReaderWebViewBridge>(std::move(bridge));
        };
    }
    // Empty until a screen has called the factory. theReadingPage() waits for the bridge before it
    // calls this.
    std::function<void(ReaderWebViewBridge*)> m_pageFinished;

    // Hands a message to the state's handler as JSON text, the form the kernel's messages take.
    // Pending events are then run so that the widgets are up to date before they are walked.
    static void send(ReaderScreen* screen, const Json& message)
    {
        screen->state()->_onWebMessage(QString::fromStdString(message.dump()));
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        test::useStandInReaderAssets(m_assets.path());
        // Set before either test runs, because hostile() builds both img addresses from it: once
        // as a path, once as a file URL.
        m_sentinel = m_outside.filePath(QStringLiteral("photos/private.png"));
        m_watch = std::make_unique<test::FileOpenWatch>();
        QVERIFY(m_watch->addSentinel(m_sentinel));
        Clock::setCurrent(nullptr);
    }

    void theShelf()
    {
        QList<Book> shelf;
        shelf.append(hostileBook());
        // The book is stored before the library screen exists, so the screen's own load finds it.
        await(BooksStorage::instance().run<void>(
            [shelf]() -> QCoro::Task<> { co_await BooksStorage::writeBooks(BooksStorage::readBooks(), shelf); }));
        QWidget window;
        window.resize(1100, 760);
        auto* stack = new PageStack(&window);
        stack->resize(window.size());
        auto* library = new LibraryScreen();
        stack->setRootPage(library);
        ModalHost::install(&window);
        SnackBarHost::install(&window);
        window.show();
        // The load is asynchronous; walking earlier would only see an empty shelf.
        QVERIFY(waitUntil([&] { return library->booksLoaded() && library->books().size() == 1; }));
        // The shelf paints titles itself; nothing there may read them as markup either.
        PLAIN_ON(&window, "shelf", 0);

        // The book's action sheet and the delete confirmation name the book.
        BookshelfView* view = library->shelfView();
        const QRect first = view->itemRect(0);
        // The position is given relative to the viewport, which receives the event, and again in
        // screen coordinates. itemRect(0) is the only book on the shelf.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, first.center(), view->viewport()->mapToGlobal(first.center()));
        QCoreApplication::sendEvent(view->viewport(), &menu);
        QVERIFY(waitUntil([&] { return ModalHost::of(&window)->top() != nullptr; }));
        PLAIN_ON(&window, "action sheet");
        for (BoomMenuRow* row : ModalHost::of(&window)->top()->findChildren<BoomMenuRow*>())
            if (row->title() == QStringLiteral("删除书籍"))
                Q_EMIT row->tapped();
        // The top route may still be the action sheet, or be missing for a moment between the two.
        // Waiting for the message label by name makes sure the confirmation itself is walked.
        QVERIFY(waitUntil([&] {
            ModalRoute* top = ModalHost::of(&window)->top();
            return top && top->findChild<QLabel*>(QStringLiteral("DeleteBookMessage"));
        }));
        PLAIN_ON(&window, "delete confirmation");
        // Closed without confirming, so the book is not deleted. The wait lets the route go before
        // the window on the stack is destroyed.
        ModalHost::of(&window)->top()->close();
        QVERIFY(waitUntil([&] { return !ModalHost::of(&window)->top(); }));
    }

    void theReadingPage()
    {
        const Book book = hostileBook();
        QWidget window;
        window.resize(1400, 900);
        auto* screen = new ReaderScreen(book, std::nullopt, &window, factory());
        screen->setGeometry(window.rect());
        window.show();
        ReaderScreenState* s = screen->state();
        // The order matters: the bridge is made asynchronously, pageFinished needs that bridge,
        // and loading ends only after pageFinished has been reported.
        QVERIFY(waitUntil([&] { return s->bridge() != nullptr; }));
        m_pageFinished(s->bridge());
        QVERIFY(waitUntil([&] { return !s->isLoading(); }));

        // The kernel reports the contents and the chapter with the book's own labels.
        Json toc = Json::array();
        toc.push_back({ { "id", "c1" }, { "href", "text/ch1.xhtml" },
            { "label", hostile(QStringLiteral("目录")).toStdString() }, { "subitems", Json::array() } });
        send(screen, { { "type", "toc" }, { "toc", toc } });
        send(screen,
            { { "type", "location" }, { "cfi", "epubcfi(/6/2!/4/2)" }, { "percentage", 0.1 },
                { "chapterTitle", hostile(QStringLiteral("本章")).toStdString() }, { "chapterCurrentPage", 1 },
                { "chapterTotalPages", 5 } });
        PLAIN_ON(&window, "top bar");

        s->panels().toggleContentsPanel();
        ReaderTocSheet* contents = screen->contentsPanel();
        QVERIFY(contents);
        // Each tab is walked by itself and must show at least one book text: the entry sent above,
        // the bookmark's chapter, then the highlight.
        for (int tab = 0; tab < 3; ++tab) {
            contents->tabBar()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            PLAIN_ON(contents, tab == 0 ? "contents" : tab == 1 ? "bookmarks" : "highlights");
        }

        // The book's notes as Markdown, from the contents panel.
        contents->exportButton()->click();
        ModalHost* modals = ModalHost::of(screen);
        // Checks the panel's type as well as the presence of a route, so the cast below cannot
        // give null.
        QVERIFY(waitUntil(
            [&] { return modals->top() && qobject_cast<ReaderNotesMarkdownDialog*>(modals->top()->panel()); }));
        auto* dialog = qobject_cast<ReaderNotesMarkdownDialog*>(modals->top()->panel());
        // The Markdown itself, in which the book's markup is escaped text.
        QVERIFY(dialog->content()->toPlainText().contains(markdownInline(kShown)));
        // The Markdown is in a plain text edit, which walk() does not count, hence the bound of 0.
        // Labels and tips around it are still checked.
        PLAIN_ON(&window, "markdown dialog", 0);
        modals->top()->close();
        QVERIFY(waitUntil([&] { return !modals->top(); }));
        // The second toggle closes the panel again, so later walks of the window do not count its
        // texts.
        s->panels().toggleContentsPanel();

        send(screen,
            { { "type", "linkPreview" }, { "target", "text/n.xhtml#fn1" },
                { "title", hostile(QStringLiteral("注释")).toStdString() },
                { "html", ("<p>" + hostile(QStringLiteral("注文")) + "</p>").toStdString() } });
        QVERIFY(screen->linkPreviewPanel());
        PLAIN_ON(&window, "link preview");
        s->closeLinkPreview();

        // The query is hostile as well, so the search sheet has to show it literally even before a
        // hit arrives.
        screen->openSearch(hostile(QStringLiteral("查")));
        QVERIFY(waitUntil([&] { return modals->top() != nullptr; }));
        Json results = Json::array();
        results.push_back({ { "cfi", "epubcfi(/6/2!/4/2,/1:0,/1:1)" },
            { "excerpt", hostile(QStringLiteral("命中")).toStdString() } });
        send(screen, { { "type", "searchResults" }, { "results", results } });
        PLAIN_ON(&window, "search results");
        auto* search = modals->top()->findChild<ReaderSearchSheet*>();
        QVERIFY(search);
        // An empty list replaces the hit, which puts the sheet into its state without results for
        // another walk.
        search->receiveResults({});
        PLAIN_ON(&window, "search without results");
        modals->top()->close();
        // Waiting until no route is left lets the next wait for a top route mean the new one and
        // not this one on its way out.
        QVERIFY(waitUntil([&] { return !modals->top(); }));

        s->panels().toggleNotesPanel();
        QVERIFY(screen->notesDrawer());
        PLAIN_ON(&window, "notes drawer");
        s->panels().toggleNotesPanel();

        // Found by id in the book given to the screen, so the id must be that of the highlight in
        // hostileBook().
        s->openNotePanel(book.highlights.first().id);
        QVERIFY(waitUntil([&] { return screen->notePanel() != nullptr; }));
        PLAIN_ON(&window, "thoughts panel");

        // The AI companion on the highlight: its passage and chapter.
        s->_queryHighlightFromPanel(book.highlights.first().id);
        QVERIFY(waitUntil([&] { return modals->top() != nullptr; }));
        PLAIN_ON(&window, "AI companion");
        modals->top()->close();
        QVERIFY(waitUntil([&] { return !modals->top(); }));
    }
};

QTEST_MAIN(BookTextPlainTest)
#include "BookTextPlainTest.moc"
