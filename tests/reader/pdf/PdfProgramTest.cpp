#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include "PdfTestSupport.h"
#include "platform/PreferenceStore.h"
#include "reader/features/library/BookRepository.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The program's window and where it is on the screen.
struct ProgramWindow {
    QString id;
    QPoint origin;
};

std::optional<ProgramWindow> findWindow()
{
    const QString ids = run(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Veskly$") });
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), id });
        static const QRegularExpression re(QStringLiteral(R"(Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+))"),
            QRegularExpression::DotMatchesEverythingOption);
        const auto m = re.match(geometry);
        if (m.hasMatch() && m.captured(3).toInt() >= 840)
            return ProgramWindow { id, QPoint(m.captured(1).toInt(), m.captured(2).toInt()) };
    }
    return std::nullopt;
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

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
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    xcb_disconnect(c);
}

} // namespace

// The real program on a real display, driven by real input: a PDF on the shelf opens with a click,
// turns with the keyboard, goes back with Esc and keeps its page; a window closed right after a
// turn still keeps the turn, and the next start opens the book there.
class PdfProgramTest : public QObject {
    Q_OBJECT

    // The first cover of the shelf, from the window's top-left corner.
    static constexpr int coverX = COVER_X;
    static constexpr int coverY = COVER_Y;

    test::PdfBooks m_books;
    QString m_bookId;

    std::optional<QString> activeBook()
    {
        PreferenceStore::resetInstance();
        return PreferenceStore::instance().getString(BookRepository::activeReadingBookIdKey);
    }

    std::optional<QString> savedPosition()
    {
        PreferenceStore::resetInstance(); // read the file as the program left it
        for (const Book& b : test::await(BookRepository().loadBooks()))
            if (b.id == m_bookId)
                return b.lastCfi;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_books.isValid());
        // The program's own data folder: the book is imported there as the shelf's import does.
        QCoreApplication::setApplicationName(QStringLiteral("veskly"));
        m_bookId = test::await(BookRepository().importBook(m_books.path(QStringLiteral("book.pdf")))).id;
        PreferenceStore::resetInstance();
    }

    void readFromTheShelfAndCloseTheWindow()
    {
        QProcess program;
        program.setProgram(QStringLiteral(VESKLY_BIN));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        std::optional<ProgramWindow> window;
        QVERIFY(test::waitUntil([&] { return (window = findWindow()).has_value(); }, 60000));
        // The only book is the shelf's first cover. Clicks before the shelf has loaded, and keys
        // before the page has its document, do nothing: each is repeated until it shows.
        const QPoint cover = window->origin + QPoint(coverX, coverY);
        const auto openFromShelf = [&] {
            return test::waitUntil([&] {
                xdotool({ QStringLiteral("mousemove"), QString::number(cover.x()), QString::number(cover.y()),
                    QStringLiteral("click"), QStringLiteral("1") });
                return test::waitUntil([&] { return activeBook() == m_bookId; }, 2000);
            }, 60000);
        };
        const auto turnTo = [&](int page) {
            return test::waitUntil([&] {
                xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window->id, QStringLiteral("Right") });
                return test::waitUntil([&] { return savedPosition() == QStringLiteral("pdf:p=%1").arg(page); }, 2000);
            }, 30000);
        };
        QVERIFY(openFromShelf());
        QVERIFY(turnTo(2));
        QVERIFY(turnTo(3));
        xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window->id, QStringLiteral("Escape") });
        QVERIFY(test::waitUntil([&] { return !activeBook(); }, 15000));

        // Again from the shelf: it opens on page 3; one more turn, and the window closed at once.
        QVERIFY(openFromShelf());
        QVERIFY(turnTo(4));
        xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window->id, QStringLiteral("Right") });
        requestClose(window->id);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(savedPosition(), std::optional<QString>("pdf:p=5"));
        // Closed without going back: the next start resumes the book.
        QCOMPARE(activeBook(), std::optional<QString>(m_bookId));
    }
};

QTEST_GUILESS_MAIN(PdfProgramTest)
#include "PdfProgramTest.moc"
