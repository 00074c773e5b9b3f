#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <nlohmann/json.hpp>

#include "reader/support/PdfTestSupport.h"
#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Where the program's window is on the screen.
struct ProgramWindow {
    QPoint origin;
    QSize size;
};

// What a window manager sends when the user closes the window.
void requestClose(const QString& windowId)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return a;
    };
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windowId.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has handled the message before this connection goes: an X server may
    // drop requests it has not read yet from a client that hangs up, and the close would be lost.
    free(xcb_request_check(
        c, xcb_send_event_checked(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event))));
    xcb_disconnect(c);
}

// What the screen shows inside the window, read from the X server.
QImage grabWindow(const QPoint& origin, const QSize& size)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(origin.x()), int16_t(origin.y()),
            uint16_t(size.width()), uint16_t(size.height()), ~0u),
        nullptr);
    QImage image;
    if (reply && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
        image = QImage(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32)
                    .copy();
    }
    free(reply);
    xcb_disconnect(c);
    return image;
}

// The selection's tint (a translucent blue over the page, day or night) and the handles' accent.
bool isSelectionTint(QRgb p)
{
    return qBlue(p) - qRed(p) >= 30 && qBlue(p) - qGreen(p) >= 10;
}

bool isAccent(QRgb p)
{
    return std::abs(qRed(p) - 0xBC) < 30 && std::abs(qGreen(p) - 0x51) < 30 && std::abs(qBlue(p) - 0x3B) < 30;
}

// The red of a highlight's underline (no text ink and no blue tint).
bool isRedInk(QRgb p)
{
    return qRed(p) - qGreen(p) >= 60 && qRed(p) - qBlue(p) >= 60;
}

// The pixels of one kind inside a band of rows.
QList<QPoint> pixelsIn(const QImage& image, int top, int bottom, bool (*kind)(QRgb))
{
    QList<QPoint> found;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (kind(image.pixel(x, y)))
                found.append(QPoint(x, y));
    return found;
}

} // namespace

// The real program on a real display, driven by real input: a PDF on the shelf opens with a click,
// turns with the keys, selects words by a long press and a handle drag, leaves through Esc, and
// opens again on its page; the bars and the search panel find a page by a typed word; a window
// closed right after a turn keeps the turn, and the next start opens the book there.
class PdfProgramTest : public QObject {
    Q_OBJECT

    test::PdfBooks m_books;
    QString m_bookId;
    test::RealProgram m_app { QStringLiteral(VESKLY_BIN) };
    std::optional<ProgramWindow> m_window;
    // The page as last shown, in window coordinates.
    QRectF m_pageBox;

    // The program's preferences as it last wrote them. Read as plain JSON: this process keeps no
    // store of its own on the file, which could write an older view of it back.
    nlohmann::json programPreferences() const
    {
        QFile file(AppPaths::applicationSupportDir() + QStringLiteral("/preferences.json"));
        if (!file.open(QIODevice::ReadOnly))
            return nlohmann::json::object();
        nlohmann::json json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }

    std::optional<QString> activeBook() const
    {
        const nlohmann::json prefs = programPreferences();
        const auto it = prefs.find(BookRepository::activeReadingBookIdKey.toStdString());
        if (it == prefs.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    }

    std::optional<QString> savedPosition() const
    {
        const nlohmann::json prefs = programPreferences();
        const auto it = prefs.find(BooksStorage::prefsKey.toStdString());
        if (it == prefs.end() || !it->is_string())
            return std::nullopt;
        const nlohmann::json books = nlohmann::json::parse(it->get<std::string>(), nullptr, false);
        if (!books.is_array())
            return std::nullopt;
        for (const nlohmann::json& book : books)
            if (book.value("id", "") == m_bookId.toStdString() && book.contains("lastCfi")
                && book["lastCfi"].is_string())
                return QString::fromStdString(book["lastCfi"].get<std::string>());
        return std::nullopt;
    }

    bool startProgram()
    {
        if (m_app.startShown().isEmpty())
            return false;
        const std::optional<QPair<QString, QRect>> window = m_app.mainWindow();
        if (!window)
            return false;
        m_window = ProgramWindow { window->second.topLeft(), window->second.size() };
        return true;
    }

    // The main window's X window, asked each time: the window is made anew (another X window) once
    // a web view first stands in it.
    QString windowId() const
    {
        const std::optional<QPair<QString, QRect>> window = m_app.mainWindow();
        return window ? window->first : QString();
    }

    void click(QPoint at) { m_app.clickAt(m_window->origin + at); }

    // Real key presses (XTest) into the program's window.
    void key(const QString& name)
    {
        QVERIFY(m_app.focusMainWindow());
        m_app.key(name);
    }

    // The only book is the shelf's first cover; the page is waited for once it opens.
    bool openFromShelf()
    {
        return m_app.click({ QStringLiteral("BookshelfView"), {}, m_bookId })
            && test::waitUntil([&] { return activeBook() == m_bookId; }, 30000) && waitForPageDrawn();
    }

    // The shelf is back: its sidebar stands where the reading page had only its ground.
    bool waitForShelf()
    {
        return test::waitUntil([&] { return !besidePageIsPlain(screen()); }, 30000);
    }

    bool besidePageIsPlain(const QImage& shot) const
    {
        const int beside = int(m_pageBox.left() / 2);
        if (shot.isNull() || beside >= shot.width())
            return false;
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(beside, y) != shot.pixel(beside, 0))
                return false;
        return true;
    }

    // The reading page shows its page: the program says where, beside it there is only the page's
    // ground (no shelf), and the band of the first text line holds more than paper.
    bool waitForPageDrawn()
    {
        return test::waitUntil(
            [&] {
                const std::optional<test::RealProgram::Place> page
                    = m_app.locate({ QStringLiteral("ZoomablePdfPage"), {}, QStringLiteral("page") });
                if (!page || !page->visible)
                    return false;
                m_pageBox = QRectF(page->rect.translated(-m_window->origin));
                const QImage shot = screen();
                const QPoint corner = onPage(0.02, 0.02);
                if (shot.isNull() || !shot.rect().contains(corner))
                    return false;
                if (!besidePageIsPlain(shot))
                    return false;
                const int paper = qGray(shot.pixel(corner));
                int ink = 0;
                for (int y = onPage(0, 0.13).y(); y < onPage(0, 0.16).y(); ++y)
                    for (int x = onPage(0.1, 0).x(); x < onPage(0.6, 0).x(); ++x)
                        ink += std::abs(qGray(shot.pixel(x, y)) - paper) > 80;
                return ink > 100;
            },
            60000);
    }

    // One key press, and the turn it makes in the stored position.
    bool turnWith(const QString& keyName, int page)
    {
        key(keyName);
        const QString wanted = QStringLiteral("pdf:p=%1").arg(page);
        return test::waitUntil([&] { return savedPosition() == wanted; }, 15000);
    }

    QPoint onPage(double x, double y) const
    {
        return QPointF(m_pageBox.left() + x * m_pageBox.width(), m_pageBox.top() + y * m_pageBox.height()).toPoint();
    }

    QImage screen() const { return grabWindow(m_window->origin, m_window->size); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_books.isValid());
        // The program's own data folder: the book is imported there as the shelf's import does, and
        // the user has been through the first start already.
        QCoreApplication::setApplicationName(QStringLiteral("veskly"));
        QVERIFY(m_app.storeReturningUser());
        PreferenceStore::resetInstance();
        m_bookId = test::await(BookRepository().importBook(m_books.path(QStringLiteral("book.pdf")))).id;
        PreferenceStore::resetInstance();
    }

    void keysSelectionAndEsc()
    {
        QVERIFY(startProgram());
        QVERIFY(openFromShelf());
        QVERIFY(turnWith(QStringLiteral("Right"), 2));
        QVERIFY(turnWith(QStringLiteral("Next"), 3)); // Page Down
        QVERIFY(turnWith(QStringLiteral("space"), 4));
        QVERIFY(turnWith(QStringLiteral("Left"), 3));
        QVERIFY(turnWith(QStringLiteral("shift+space"), 2));
        QVERIFY(turnWith(QStringLiteral("Prior"), 1)); // Page Up
        QVERIFY(turnWith(QStringLiteral("Right"), 2));

        // Page 2: "Page 2 quick brown fox." on its first line, "Second line of words here" below.
        const double line1Top = (120.0 - 20) / 792, line1Bottom = 126.0 / 792;
        const double line2Top = (160.0 - 20) / 792, line2Bottom = 166.0 / 792;
        const auto band = [&](double top, double bottom) {
            return std::pair { onPage(0, top).y(), onPage(0, bottom).y() };
        };
        const auto [l1Top, l1Bottom] = band(line1Top, line1Bottom);
        const auto [l2Top, l2Bottom] = band(line2Top, line2Bottom);
        QVERIFY(pixelsIn(screen(), l1Top, l2Bottom, isSelectionTint).isEmpty());

        // A long press on "quick" selects the words around it, with the two handles.
        const QPoint press = m_window->origin + onPage(0.28, (line1Top + line1Bottom) / 2);
        m_app.press(press);
        const bool selected
            = test::waitUntil([&] { return pixelsIn(screen(), l1Top, l1Bottom, isSelectionTint).size() > 200; }, 10000);
        m_app.release();
        QVERIFY(selected);
        QVERIFY(pixelsIn(screen(), l2Top, l2Bottom, isSelectionTint).isEmpty());
        // The end handle's drop hangs below the first line.
        QVERIFY2(
            pixelsIn(screen(), l1Bottom + 2, l2Top + 20, isAccent).size() > 10, "no end handle under the selection");
        const std::optional<test::RealProgram::Place> handle
            = m_app.waitForClickable({ QStringLiteral("ZoomablePdfPage"), {}, QStringLiteral("endHandle") });
        QVERIFY(handle);

        // Dragging the end handle onto the end of the second line takes the selection there.
        const QPoint from = handle->shown.center();
        const QPoint to = m_window->origin + onPage(0.52, line2Bottom) + QPoint(0, 12);
        m_app.press(from);
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = from + (to - from) * step / 8;
            m_app.moveTo(at);
        }
        m_app.release();
        QVERIFY(
            test::waitUntil([&] { return pixelsIn(screen(), l2Top, l2Bottom, isSelectionTint).size() > 200; }, 10000));
        QVERIFY(pixelsIn(screen(), l1Top, l1Bottom, isSelectionTint).size() > 200);

        // Esc first clears the selection, then leaves the page; the page was kept.
        key(QStringLiteral("Escape"));
        QVERIFY(test::waitUntil([&] { return pixelsIn(screen(), l1Top, l2Bottom, isSelectionTint).isEmpty(); }, 10000));
        QCOMPARE(activeBook(), std::optional<QString>(m_bookId));
        key(QStringLiteral("Escape"));
        QVERIFY(test::waitUntil([&] { return !activeBook(); }, 15000));
        QCOMPARE(savedPosition(), std::optional<QString>("pdf:p=2"));
        QVERIFY(waitForShelf());

        // From the shelf again: it opens on page 2, so one turn forward is page 3.
        QVERIFY(openFromShelf());
        QVERIFY(turnWith(QStringLiteral("Right"), 3));
    }

    // On page 3 from the test before: a long press on "quick", then "划线" in the capsule; the
    // highlight is stored, drawn, and drawn again after leaving and opening the book once more.
    void highlightByRealInputAndAfterAReopen()
    {
        const double line1Top = (120.0 - 20) / 792, line1Bottom = 126.0 / 792;
        const int top = onPage(0, line1Top).y();
        const int bottom = onPage(0, line1Bottom).y() + 8;
        const auto underlined = [&] { return pixelsIn(screen(), top, bottom, isRedInk).size() > 40; };
        QVERIFY(!underlined());
        const QPoint press = m_window->origin + onPage(0.28, (line1Top + line1Bottom) / 2);
        m_app.press(press);
        const bool selected
            = test::waitUntil([&] { return pixelsIn(screen(), top, bottom, isSelectionTint).size() > 200; }, 10000);
        m_app.release();
        QVERIFY(selected);

        // The capsule comes up with "复制", "划线", "写想法", "书摘", then ×.
        QVERIFY(m_app.click({ QStringLiteral("划线"), QStringLiteral("PdfSelectionCapsule") }));

        const auto stored = [&] {
            const QList<Highlight> all = test::await(HighlightRepository::instance().loadByBook(m_bookId));
            return all.size() == 1 && all.first().cfiRange.startsWith(QStringLiteral("pdf:p=3&r="));
        };
        QVERIFY(test::waitUntil(stored, 15000));
        QVERIFY(test::waitUntil(underlined, 10000));

        key(QStringLiteral("Escape"));
        QVERIFY(test::waitUntil([&] { return !activeBook(); }, 15000));
        QVERIFY(waitForShelf());
        QVERIFY(openFromShelf());
        QVERIFY(test::waitUntil(underlined, 15000));
    }

    // On page 3 from the test before: a click on the page brings the bars, the magnifier opens the
    // search panel, a typed word finds its page, and a click on the hit goes there.
    void searchByRealInputGoesToTheHit()
    {
        click(onPage(0.5, 0.5));
        QVERIFY2(m_app.click({ QStringLiteral("search"), QStringLiteral("pdfTopBar") }), "no bars with the magnifier");

        // The panel opens with the field taking the keys.
        QVERIFY(m_app.typeInto(QStringLiteral("searchField"), QStringLiteral("Page 2")));
        key(QStringLiteral("Return"));

        // The one hit is the first row under the field and the hint.
        QVERIFY(m_app.click({ QStringLiteral("searchResults"), {}, QStringLiteral("#0") }));
        QVERIFY(test::waitUntil([&] { return savedPosition() == QStringLiteral("pdf:p=2"); }, 15000));
    }

    void closeRightAfterATurnAndResume()
    {
        // The window closed as a window manager closes it, at once after a turn: the turn is kept,
        // and the book stays the one to resume. The page has its keys again after the search panel.
        const QString window = windowId();
        QVERIFY(!window.isEmpty());
        key(QStringLiteral("Right"));
        requestClose(window);
        QVERIFY(m_app.waitForExit(30000));
        QCOMPARE(savedPosition(), std::optional<QString>("pdf:p=3"));
        QCOMPARE(activeBook(), std::optional<QString>(m_bookId));

        // The next start opens the book by itself, on its page: one more turn is page 4.
        QVERIFY(startProgram());
        QVERIFY(waitForPageDrawn());
        QVERIFY(turnWith(QStringLiteral("Right"), 4));
        requestClose(windowId());
        QVERIFY(m_app.waitForExit(30000));
    }

    void cleanupTestCase() { m_app.kill9(); }
};

QTEST_MAIN(PdfProgramTest)
#include "PdfProgramTest.moc"
