#pragma once

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

#include <nlohmann/json.hpp>

namespace veskly::test {

// The real program started under the test's display and HOME, driven like a user would: real
// mouse clicks through xdotool, and its log lines read back from the data folder.
class RunningProgram {
public:
    using Entry = nlohmann::ordered_json;

    explicit RunningProgram(QString binary);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Starts it and waits for its window ("desktop_window_ready", then mapped on the screen).
    bool start();
    void stop();

    // Every log line written so far, oldest first.
    static QList<Entry> logEntries();
    // The behaviour events of an operation, oldest first.
    static QList<Entry> behavior(const QString& op);

    QString window() const { return m_window; }
    QSize windowSize() const;
    // A left click at a point of the window's client area.
    void click(QPoint at) const;

    // A program's standard output, once it ended (at most 10 s).
    static QString run(const QString& program, const QStringList& args);

private:
    QString m_binary;
    QProcess m_process;
    QString m_window;
};

} // namespace veskly::test
