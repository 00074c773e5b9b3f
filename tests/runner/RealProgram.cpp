/*
 * Runs a binary as a child process and watches it from outside. Window searches and input go
 * through xdotool, limited to the child's pid where a window is looked up; state is read from the
 * log, preferences and database files the child writes. Nothing read is cached: each call opens
 * the files again, which is what lets the wait functions poll them. startShown() is start()
 * followed by two waits, first on the log and then on the window's size, and kill9() leaves the
 * object ready for another start.
 */
#include "RealProgram.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>

#include <sqlite3.h>

#include <csignal>

#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "support/TestSupport.h"

namespace veskly::test {

namespace {

// xdotool matches names with POSIX extended expressions: only their own specials are escaped.
QString regexEscaped(const QString& text)
{
    static const QString specials = QStringLiteral(".[]()*+?{}|^$\\");
    QString out;
    // For example, "C++ (2)" becomes "C\+\+ \(2\)".
    for (const QChar c : text) {
        if (specials.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

// The console file has a fixed name in the temporary folder, so objects that share that folder
// also share the file.
RealProgram::RealProgram(QString binary)
    : m_binary(std::move(binary))
    , m_consoleFile(QDir::tempPath() + QStringLiteral("/program-console.txt"))
{
}

// A child still running is killed and waited for while m_process is still whole, so it doesn't
// outlive the test.
RealProgram::~RealProgram()
{
    if (running())
        kill9();
}

void RealProgram::start()
{
    m_process.setProgram(m_binary);
    // Standard output passes through to the test's own; standard error goes to the file. Append
    // keeps the text of earlier runs, which console() promises.
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_process.setStandardErrorFile(m_consoleFile, QIODevice::Append);
    m_process.start();
    // Waits at most ten seconds and reports nothing: running() tells whether the start worked.
    m_process.waitForStarted(10000);
}

QRect RealProgram::startShown()
{
    // Taken before the start, so the ready entry of an earlier run can't match: with 120 entries
    // in the log, the search begins at index 120.
    const qsizetype from = log().size();
    start();
    if (!waitForLog([](const Json& e) { return isBehavior(e, "desktop_window_ready"); }, from))
        return {};
    QRect window;
    // The log entry alone is no proof of the size, so the geometry is asked for again until it is
    // 1280 by 820, for up to 20 more seconds.
    waitUntil(
        [&] {
            window = windowGeometry();
            return window.size() == QSize(1280, 820);
        },
        20000);
    return window;
}

void RealProgram::kill9()
{
    // Needed before the kill: without a process processId() is 0, and kill(0, ...) would signal
    // the test's whole process group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // Collects the ended child, so that running() turns false and start() can be called again.
    m_process.waitForFinished(20000);
}

int RealProgram::exitCode() const
{
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// A process that is still starting counts as running.
bool RealProgram::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

// Gives 0 when no process is running.
qint64 RealProgram::pid() const
{
    return m_process.processId();
}

bool RealProgram::storeReturningUser()
{
    if (!QDir().mkpath(supportDir()))
        return false;
    PreferenceStore prefs(supportDir() + QStringLiteral("/preferences.json"));
    // The changelog entry is only written when the consent was stored; either failure gives false.
    return await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true))
        && await(prefs.setInt(QStringLiteral("ovk_changelog_last_version_code"), PackageInfo::buildNumber().toInt()));
}

QString RealProgram::supportDir()
{
    // The generic location doesn't include the calling application's name, so the test and the
    // program arrive at the same folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
}

QString RealProgram::dataDir()
{
    return supportDir() + QStringLiteral("/VeskBook");
}

QString RealProgram::console() const
{
    QFile f(m_consoleFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Reads the whole file again at each poll. Text from an earlier run matches too, since the file is
// appended to.
bool RealProgram::waitForConsole(const QString& text, int timeoutMs) const
{
    return waitUntil([&] { return console().contains(text); }, timeoutMs);
}

// Files are taken in name order and lines in file order. Lines that aren't a JSON object are
// skipped, such as a last line only half written; a later call picks it up once it is complete. An
// index into the result keeps naming the same entry as long as the files only grow at their end.
QList<RealProgram::Json> RealProgram::log() const
{
    QList<Json> entries;
    const QDir dir(supportDir() + QStringLiteral("/logs"));
    for (const QString& name : dir.entryList({ QStringLiteral("local-*.jsonl") }, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            auto entry = Json::parse(line.toStdString(), nullptr, false);
            if (entry.is_object())
                entries << entry;
        }
    }
    return entries;
}

// Gives the first match at or after `from`, or nullopt when the time runs out. A `from` equal to
// the log's present size is fine: the loop finds nothing until new entries arrive. With from = 120
// and a match at 122, the result is 122, not 2.
std::optional<qsizetype> RealProgram::waitForLog(
    const std::function<bool(const Json&)>& pred, qsizetype from, int timeoutMs) const
{
    std::optional<qsizetype> found;
    waitUntil(
        [&] {
            const QList<Json> entries = log();
            for (qsizetype i = from; i < entries.size(); ++i) {
                if (pred(entries[i])) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool RealProgram::isBehavior(const Json& entry, const char* op)
{
    // The const char* default makes value() return a std::string, so this compares the text and
    // not two pointers.
    return entry.value("op", "") == op;
}

// A missing key and a value that isn't text both give a null string; nothing is thrown.
QString RealProgram::text(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

RealProgram::Json RealProgram::preferences() const
{
    QFile f(supportDir() + QStringLiteral("/preferences.json"));
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    Json root = Json::parse(f.readAll().toStdString(), nullptr, false);
    return root.is_object() ? root : Json::object();
}

// The list is JSON text stored inside a string, hence the second parse. Whatever isn't a readable
// array gives an empty list.
QList<RealProgram::Json> RealProgram::books() const
{
    const Json prefs = preferences();
    const auto it = prefs.find("reader_vesk.books.v1");
    if (it == prefs.end() || !it->is_string())
        return {};
    const Json list = Json::parse(it->get<std::string>(), nullptr, false);
    QList<Json> out;
    if (list.is_array())
        for (const Json& b : list)
            out << b;
    return out;
}

// With several books of one title, the first stored one is returned.
std::optional<RealProgram::Json> RealProgram::bookTitled(const QString& title) const
{
    for (const Json& b : books())
        if (text(b, "title") == title)
            return b;
    return std::nullopt;
}

std::optional<QString> RealProgram::activeReadingBookId() const
{
    const Json prefs = preferences();
    const auto it = prefs.find("reader_vesk.active_reading_book_id");
    if (it == prefs.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// A failed open or a bad statement gives an empty list, the same as a query without results.
QList<QStringList> RealProgram::query(const QString& sql) const
{
    QList<QStringList> rows;
    const QByteArray path = QFile::encodeName(dataDir() + QStringLiteral("/reader.sqlite"));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it has to be closed as well.
        sqlite3_close(db);
        return rows;
    }
    // The program may be writing at the same moment; a lock is waited on for up to five seconds
    // instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            rows << row;
        }
    }
    // The statement goes first, because sqlite3_close refuses to close a connection with an open
    // statement. Finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

QString RealProgram::windowId() const
{
    // Without --all xdotool would accept a window that meets either the pid or the name. The
    // anchored name leaves out windows titled "... — Veskly". Of several matches the last is
    // taken.
    const QStringList ids = xdotool(
        { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
            QString::number(pid()), QStringLiteral("--name"), QStringLiteral("^Veskly$") })
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? QString() : ids.last();
}

QRect RealProgram::windowGeometry() const
{
    const QString id = windowId();
    if (id.isEmpty())
        return {};
    const QString shell = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
    QRect r;
    // The --shell output is lines such as X=320 and WIDTH=1280. moveLeft and moveTop keep the
    // size, setWidth and setHeight keep the corner, so the order of the lines doesn't matter.
    // Other keys are passed over.
    for (const QString& line : shell.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            r.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            r.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            r.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            r.setHeight(value.toInt());
    }
    return r;
}

// The title must be followed by " — " or the end: "Notes" finds "Notes" and "Notes — Veskly", but
// not "Notes 2".
std::optional<QString> RealProgram::findWindow(const QString& title) const
{
    const QStringList ids
        = xdotool({ QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--pid"), QString::number(pid()), QStringLiteral("--name"),
                      QLatin1Char('^') + regexEscaped(title) + QStringLiteral("( — |$)") })
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (ids.isEmpty())
        return std::nullopt;
    return ids.last();
}

bool RealProgram::hasMapped(const QString& fragment) const
{
    // The kernel lists the files mapped into the process here. With no process running the file
    // doesn't exist, and the answer is false.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid()));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(maps.readAll()).contains(fragment);
}

void RealProgram::click(QPoint at) const
{
    // --sync holds the click back until the pointer has really arrived.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}

void RealProgram::drag(QPoint from, QPoint to) const
{
    // In steps, as a hand moves: the page follows the pointer while the button is down.
    // A hand rests a moment on the first character before it moves, and moves at a hand's pace.
    QStringList args { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(from.x()),
        QString::number(from.y()), QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousedown"),
        QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.15") };
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the steps even and the last one exact: from (100, 200)
        // to (180, 240) the first point is (110, 205) and the eighth is the target itself.
        const QPoint p = from + (to - from) * i / steps;
        args << QStringLiteral("sleep") << QStringLiteral("0.06") << QStringLiteral("mousemove")
             << QStringLiteral("--sync") << QString::number(p.x()) << QString::number(p.y());
    }
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    // Everything goes out in one xdotool call, so the pauses are the ones given and not the time
    // it takes to start a process.
    xdotool(args);
}

void RealProgram::key(const QString& keys) const
{
    // No window is named, so the keys go to whichever one has the focus; the same holds for
    // type().
    xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys });
}

void RealProgram::type(const QString& text) const
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

// Blocks for up to 30 seconds. A failed call isn't reported: it shows only as missing output,
// which the window functions read as no window.
QString RealProgram::xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QImage RealProgram::grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

namespace {

// How many pixels two pictures of one size differ in.
qsizetype differingPixels(const QImage& a, const QImage& b)
{
    // Pictures of different sizes count as differing in every pixel of the larger one.
    if (a.size() != b.size())
        return std::max<qsizetype>(a.width() * a.height(), b.width() * b.height());
    // Brings both to one 32-bit value per pixel, whatever format the grabs have, so the lines can
    // be compared as QRgb.
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    qsizetype count = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            count += l[x] != r[x];
    }
    return count;
}

} // namespace

// A change of 400 pixels or fewer doesn't count as new, so an input that alters less than that
// ends in false after the timeout.
bool RealProgram::waitForNewStillPicture(const QRect& area, const QImage& before, int timeoutMs)
{
    // A text cursor is a line of a few hundred pixels at most.
    constexpr qsizetype kCursorPixels = 400;
    // Standing still: the same picture in three grabs in a row.
    QImage last;
    int same = 0;
    return waitUntil(
        [&] {
            const QImage now = grabScreen().copy(area);
            // Still the old picture: the input hasn't shown yet, so standing still doesn't count.
            if (differingPixels(now, before) <= kCursorPixels) {
                same = 0;
                return false;
            }
            // Counts equal neighbours, not grabs. The first new grab gives 0, a second like it 1,
            // a third 2, which ends the wait; a grab that differs sets it back to 0.
            same = !last.isNull() && differingPixels(now, last) <= kCursorPixels ? same + 1 : 0;
            last = now;
            return same >= 2;
        },
        timeoutMs);
}

} // namespace veskly::test
