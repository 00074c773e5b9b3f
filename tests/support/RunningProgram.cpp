/*
 * Drives a program from outside through its process, its log files and xdotool. start() launches
 * the binary, waits for a new ready entry in the JSON log, then looks up the window id that
 * windowSize() and click() pass to xdotool. Log entries can remain from earlier runs, so readiness
 * is judged by a growing count. Call windowSize() and click() only after start() has returned
 * true.
 */
#include "RunningProgram.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "TestSupport.h"

namespace veskly::test {

RunningProgram::RunningProgram(QString binary)
    : m_binary(std::move(binary))
{
}

RunningProgram::~RunningProgram()
{
    stop();
}

QString RunningProgram::run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QList<RunningProgram::Entry> RunningProgram::logEntries()
{
    QList<Entry> entries;
    const QDir dir(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly/logs"));
    // Files are read in name order, so entries come oldest first as long as the names sort by
    // time.
    for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Parsing without exceptions turns a half-written line, or the empty piece after the
            // last newline, into a discarded value that is_object() drops.
            auto j = Entry::parse(line.toStdString(), nullptr, false);
            if (j.is_object())
                entries << j;
        }
    }
    return entries;
}

QList<RunningProgram::Entry> RunningProgram::behavior(const QString& op)
{
    QList<Entry> out;
    for (const Entry& e : logEntries())
        if (e.value("op", "") == op.toStdString())
            out << e;
    return out;
}

bool RunningProgram::start()
{
    // Taken before the launch: with 2 old entries, only a third one counts as ready.
    const int readyBefore = int(behavior(QStringLiteral("desktop_window_ready")).size());
    m_process.setProgram(m_binary);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    if (!waitUntil([&] { return behavior(QStringLiteral("desktop_window_ready")).size() > readyBefore; }, 60000))
        return false;
    const QStringList search { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
        QString::number(m_process.processId()), QStringLiteral("--name"), QStringLiteral("^Veskly$") };
    return waitUntil(
        [&] {
            // xdotool prints one id per line; the first match is kept.
            m_window = run(QStringLiteral("xdotool"), search).section(QLatin1Char('\n'), 0, 0);
            // A failed geometry query gives an invalid size of width -1, so it keeps the wait
            // going too.
            return !m_window.isEmpty() && windowSize().width() > 100;
        },
        20000);
}

void RunningProgram::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
    m_window.clear();
}

QSize RunningProgram::windowSize() const
{
    const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), m_window });
    // "Geometry: 1280x800" gives QSize(1280, 800).
    static const QRegularExpression size(QStringLiteral(R"(Geometry:\s*(\d+)x(\d+))"));
    const auto m = size.match(geometry);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

void RunningProgram::click(QPoint at) const
{
    run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
            QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
}

} // namespace veskly::test
