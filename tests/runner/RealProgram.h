#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace veskly::test {

// The real program as a user runs it: started from its binary under the test's home and display,
// looked at through what it leaves behind (its log, its preferences, its database) and through its
// window as the X server sees it, and driven with real input through xdotool.
class RealProgram {
public:
    using Json = nlohmann::ordered_json;

    explicit RealProgram(QString binary);
    ~RealProgram();

    void start();
    // Starts it and waits until its window stands at its full size; the window's place on the screen,
    // empty when it never got there.
    QRect startShown();
    // Ends the process at once, as a crash or the system would: nothing of its own runs.
    void kill9();
    bool running() const;
    // The ended process's exit code; -1 when a signal ended it.
    int exitCode() const;
    qint64 pid() const;

    // Stores what a user leaves behind at an earlier start (the privacy consent, this build's
    // changelog seen), so the program starts straight into its home view.
    static bool storeReturningUser();

    // Folders of the program under the test's home.
    static QString supportDir();
    static QString dataDir();

    // What the program wrote to its console (standard error), all runs; messages logged before the
    // log file is set up reach only the console.
    QString console() const;
    bool waitForConsole(const QString& text, int timeoutMs = 60000) const;

    // Every entry of the program's log, all runs, oldest first.
    QList<Json> log() const;
    // Waits until an entry at `from` or later (an index into log()) satisfies pred; gives its index.
    std::optional<qsizetype> waitForLog(
        const std::function<bool(const Json&)>& pred, qsizetype from = 0, int timeoutMs = 60000) const;
    static bool isBehavior(const Json& entry, const char* op);
    static QString text(const Json& entry, const char* key);

    // The stored preferences; a missing or unreadable file is an empty object.
    Json preferences() const;
    // The books as stored in the preferences.
    QList<Json> books() const;
    std::optional<Json> bookTitled(const QString& title) const;
    std::optional<QString> activeReadingBookId() const;
    // Rows of a query on the program's database (its file opened read-only), each as text values.
    QList<QStringList> query(const QString& sql) const;

    // The program's main window: its X id, and its client area on the screen.
    QString windowId() const;
    QRect windowGeometry() const;
    // A top-level window of the program with this title (the system adds " — Veskly"), when one
    // is shown.
    std::optional<QString> findWindow(const QString& title) const;
    // Whether a library the process has loaded matches (e.g. an OpenGL driver).
    bool hasMapped(const QString& fragment) const;

    // Real input, in screen coordinates.
    void click(QPoint at) const;
    void drag(QPoint from, QPoint to) const;
    void key(const QString& keys) const;
    void type(const QString& text) const;

    // The display as it is shown now.
    static QImage grabScreen();
    // Waits until the area of the screen shows something other than `before` (a grab of that area
    // taken before the input) and then stands still: two grabs in a row alike but for a few pixels,
    // so a blinking text cursor doesn't count as motion. The next input then lands on the page the
    // last one brought up, not on one still sliding in.
    static bool waitForNewStillPicture(const QRect& area, const QImage& before, int timeoutMs = 15000);

    // Runs xdotool with these arguments; its standard output, trimmed.
    static QString xdotool(const QStringList& args);

private:
    QString m_binary;
    QString m_consoleFile;
    QProcess m_process;
};

} // namespace veskly::test
