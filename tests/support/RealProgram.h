#pragma once

#include <QImage>
#include <QLocalSocket>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

#include "FixtureHttpServer.h"
#include "ProgramLog.h"

namespace veskly::test {

// The real program as a user runs it: started from its binary under the test's display and home
// (or a home of its own), driven with real input through xdotool, and looked at through what it
// leaves behind (its log, its preferences, its database) and through its widget probe, which says
// where a widget stands on the screen. Whatever it clicks it finds through the probe, never by
// arithmetic on a layout, and it waits for states, never for times.
//
// Nothing it starts leaves the machine: the account server is a loopback fixture of its own, links
// go to the stand-in opener that tests/support/run-test.sh puts first on PATH, and the outside guard
// that run-test.sh loads into every process refuses and records any look-up or connection past
// loopback, which fails the test.
class RealProgram {
public:
    using Json = veskly::test::Json;

    // What to find: a widget by object name, accessible name or shown text; `within` narrows the
    // search to the descendants of another widget found so; `item` is an item that widget draws
    // itself (a book on the shelf, an action of a painted menu); `window` a top-level window's title.
    struct Target {
        QString name;
        QString within = {};
        QString item = {};
        QString window = {};
    };

    // Where the probe says a target stands, in screen coordinates.
    struct Place {
        QString className;
        QString name;
        QString text;
        QString window;
        QRect rect; // the whole widget or item
        QRect shown; // the part its ancestors do not clip away
        bool visible = false;
        bool enabled = false;
        bool onTop = false; // a click at the middle of `shown` reaches it
        bool focused = false; // it, or a widget inside it, has the keyboard focus
        bool secret = false; // a field that hides what it holds (its text is always empty)
        bool settling = false; // its page still lays itself out anew from data on the way
        std::optional<bool> checked;
        int matches = 0;
        // Shown, enabled, not covered and not about to move: a click lands on it.
        bool clickable() const { return visible && enabled && onTop && !settling; }
    };

    explicit RealProgram(QString binary);
    ~RealProgram();
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    // Runs the program under a home of its own (data, runtime and temporary folders inside it)
    // instead of the test's, as another user on the same display. Before start().
    void useOwnHome(const QString& home);

    // Points the program at the loopback account server and starts it.
    void start(const QStringList& arguments = {});
    // Starts it and waits until its main window stands on the screen at its full size and has the
    // keys; the window's place, empty when it never got there.
    QRect startShown();
    // Ends the process at once, as a crash or the system would: nothing of its own runs.
    void kill9();
    bool running() const;
    qint64 pid() const;
    // Waits until the process has ended by itself; its exit code then.
    bool waitForExit(int timeoutMs = 30000);
    // The ended process's exit code; -1 when a signal ended it.
    int exitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }

    // The loopback account server the program is pointed at: it answers the start's configuration
    // request; tests add their own routes.
    FixtureHttpServer& accountServer() { return *m_accountServer; }

    // Stores what a user leaves behind at an earlier start (the privacy consent, this build's
    // changelog seen), so the program starts straight into its home view.
    bool storeReturningUser() const;

    // Folders of the program under its home.
    QString supportDir() const;
    QString dataDir() const;
    QString preferencesPath() const;

    // What the program wrote to its console (standard error), all runs; messages logged before the
    // log file is set up reach only the console.
    QString console() const;
    bool waitForConsole(const QString& text, int timeoutMs = 60000) const;

    // Every entry of the program's log, all runs, oldest first.
    QList<Json> log() const;
    // Waits until an entry at `from` or later (an index into log()) satisfies pred; gives its index.
    std::optional<qsizetype> waitForLog(
        const std::function<bool(const Json&)>& pred, qsizetype from = 0, int timeoutMs = 60000) const;
    // How many entries satisfy pred.
    qsizetype countLog(const std::function<bool(const Json&)>& pred) const;

    // The stored preferences; a missing or unreadable file is an empty object.
    Json preferences() const;
    // The books as stored in the preferences.
    QList<Json> books() const;
    std::optional<Json> bookTitled(const QString& title) const;
    std::optional<QString> activeReadingBookId() const;
    // Rows of a query on the program's database (its file opened read-only), each as text values.
    QList<QStringList> query(const QString& sql) const;

    // The links the program handed to the desktop's opener, oldest first.
    static QStringList openedLinks();
    // Look-ups and connections past loopback the guard refused, as "lookup <host>" or
    // "connect <address>" lines.
    static QStringList outsideAttempts();

    // --- The probe: where widgets stand now. ---
    std::optional<Place> locate(const Target& target) const;
    std::optional<Place> locate(const QString& name) const { return locate(Target { name }); }
    // Waits until the target is shown and enabled, not covered, and stands still: the same place
    // in answers in a row, so a click does not land where it stood a moment ago.
    std::optional<Place> waitForClickable(const Target& target, int timeoutMs = 60000) const;
    // Waits until the target is shown (visible, maybe covered); until nothing of it is shown.
    std::optional<Place> waitForShown(const Target& target, int timeoutMs = 60000) const;
    bool waitForGone(const Target& target, int timeoutMs = 60000) const;
    // The object name of the widget with the keyboard focus; empty when none.
    QString focusedName() const;
    // The program's main window: its X id and its place on the screen, once it is shown.
    std::optional<QPair<QString, QRect>> mainWindow() const;

    // --- Real input. ---
    // Waits until the target can be clicked, then clicks the middle of its shown part. False (with
    // a warning saying why) when it never could be.
    bool click(const Target& target, int button = 1) const;
    bool click(const QString& name, int button = 1) const { return click(Target { name }, button); }
    // Clicks a text field and waits until it has the keys.
    bool clickInto(const Target& field) const;
    bool clickInto(const QString& name) const { return clickInto(Target { name }); }
    // Waits until the field has the keys, types the text and waits until the field shows it at its
    // end (a password field never shows it: there the keys are in order before any later input).
    bool typeInto(const Target& field, const QString& text) const;
    bool typeInto(const QString& name, const QString& text) const { return typeInto(Target { name }, text); }
    // Clicks a field, selects what it holds and types the text over it.
    bool fill(const Target& field, const QString& text) const;
    bool fill(const QString& name, const QString& text) const { return fill(Target { name }, text); }
    // Types the path into the file dialog titled `dialog` (the program's own, not the desktop's)
    // and takes it; true once the dialog is gone.
    bool chooseFile(const QString& dialog, const QString& path) const;
    // Turns the wheel over the `over` target, one notch at a time, each waited for, until the target
    // shows whole (or as much of it as its scroll area holds) and can be clicked.
    bool scrollIntoView(const Target& target, const Target& over) const;
    // Gives the main window the keys (the display has no window manager to do it on a click).
    bool focusMainWindow() const;
    // Input at screen coordinates, for what no widget stands for (text inside the web page).
    void clickAt(QPoint at, int button = 1) const;
    void drag(QPoint from, QPoint to) const;
    // The pointer moved there; pressed there and held (a long press, or a drag by hand in steps of
    // moveTo()) until release().
    void moveTo(QPoint at) const;
    void press(QPoint at, int button = 1) const;
    void release(int button = 1) const;
    // Wheel notches where the pointer is: down (the next page) for a positive count, up for a
    // negative one, `delayMs` apart.
    void wheel(int notches, int delayMs = 15) const;
    void key(const QString& keys) const;
    void type(const QString& text) const;

    // The program's main window as the X server sees it: its id and its client area.
    QString windowId() const;
    QRect windowGeometry() const;
    // A top-level window of the program with this title (the system adds " — Veskly"), when one
    // is shown.
    std::optional<QString> findWindow(const QString& title) const;
    // Whether a library the process has loaded matches (e.g. an OpenGL driver).
    bool hasMapped(const QString& fragment) const;

    // The display as it is shown now.
    static QImage grabScreen();
    // Runs xdotool with these arguments; its standard output, trimmed.
    static QString xdotool(const QStringList& args);

private:
    Json ask(const Json& request) const;
    bool pointAccountServerHere() const;

    QString m_binary;
    QString m_home;
    QString m_consoleFile;
    qint64 m_consoleAtStart = 0; // the console file's size when the current run started
    QString m_probeName;
    QProcess m_process;
    std::unique_ptr<FixtureHttpServer> m_accountServer;
    mutable std::unique_ptr<QLocalSocket> m_probe;
};

// The starter book the program tests open.
inline const QString kCaigentan = QStringLiteral("菜根谭");

// A book's cell on the shelf, by its title.
inline RealProgram::Target shelfBook(const QString& title)
{
    return { QStringLiteral("BookshelfView"), {}, title };
}

// Clicks the cover of `title` once the shelf has said it shows `books` books (logged at `shelfFrom`
// or later), then waits for the book's first page and the page's own first location after it (a
// turn counted from before that location would count it too).
bool openFromShelf(const RealProgram& app, const QString& title, qsizetype books, qsizetype shelfFrom, int timeoutMs);

} // namespace veskly::test
