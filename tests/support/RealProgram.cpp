/*
 * Runs the program as a separate process, drives it as a user would and observes it from outside.
 * start() writes a local server's address into the preferences, passes on a probe socket name and
 * launches the binary. ask() exchanges one JSON line with that socket, and the locating and
 * waiting methods build on its answers. Input goes through xdotool at screen positions, while
 * results are read from the log, preferences, database and console file. A log position taken
 * before an action lets a later wait ignore older entries.
 */
#include "RealProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <sqlite3.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "ProgramLog.h"
#include "TestSupport.h"
#include "account/config/AccountEndpoints.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/WidgetProbe.h"

namespace veskly::test {

namespace {

// An answer of the probe to this many requests in a row that agree makes a widget stand still; the
// answers are at least this far apart.
constexpr int kStillAnswers = 2;
constexpr int kAnswerSpacingMs = 50;

// The four numbers are x, y, width and height; anything but an array of four gives a null
// rectangle, which is also what a missing field ends as.
QRect rectFrom(const RealProgram::Json& value)
{
    if (!value.is_array() || value.size() != 4)
        return {};
    return QRect(value[0].get<int>(), value[1].get<int>(), value[2].get<int>(), value[3].get<int>());
}

QString describe(const RealProgram::Target& t)
{
    QString out = QLatin1Char('"') + t.name + QLatin1Char('"');
    if (!t.item.isEmpty())
        out += QStringLiteral(" item \"%1\"").arg(t.item);
    if (!t.within.isEmpty())
        out += QStringLiteral(" within \"%1\"").arg(t.within);
    if (!t.window.isEmpty())
        out += QStringLiteral(" in window \"%1\"").arg(t.window);
    return out;
}

QString describe(const std::optional<RealProgram::Place>& p)
{
    if (!p)
        return QStringLiteral("not found");
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6, shown %7x%8, visible %9, enabled %10, on top %11, "
                          "settling %12, matches %13")
        .arg(p->className, p->name)
        .arg(p->rect.x())
        .arg(p->rect.y())
        .arg(p->rect.width())
        .arg(p->rect.height())
        .arg(p->shown.width())
        .arg(p->shown.height())
        .arg(p->visible)
        .arg(p->enabled)
        .arg(p->onTop)
        .arg(p->settling)
        .arg(p->matches);
}

// An unset environment variable arrives here as an empty path and counts like a file that is not
// there: no lines.
QStringList linesOf(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Raised while m_consoleFile is initialized and read for m_probeName, so the console name has to
// be initialized first for both to carry the same number.
int g_programs = 0;

} // namespace

// The route is set here, ahead of any start(), because the program may ask for its configuration
// as soon as it runs.
RealProgram::RealProgram(QString binary)
    : m_binary(std::move(binary))
    , m_consoleFile(QDir::tempPath() + QStringLiteral("/program-console-%1.txt").arg(++g_programs))
    , m_probeName(QStringLiteral("veskly-probe-%1-%2.socket").arg(QCoreApplication::applicationPid()).arg(g_programs))
    , m_accountServer(std::make_unique<FixtureHttpServer>())
{
    // The configuration the program asks for at every start: nothing set on the server's side.
    m_accountServer->route(
        "POST", QStringLiteral("/api/app/config"), FixtureResponse::json(R"({"code":600,"msg":"","data":{}})"));
}

// The process is ended first, so the console file has stopped growing when it is searched. Both
// findings come out as warnings and do not fail a test by themselves.
RealProgram::~RealProgram()
{
    if (running())
        kill9();
    // A sanitized build's report ends the program (at exit, say) without failing the step that met
    // it; its text is the only trace.
    const QString text = console();
    const qsizetype report = text.indexOf(QRegularExpression(QStringLiteral("ERROR: \\w+Sanitizer|runtime error:")));
    if (report >= 0)
        qWarning("the program's console holds a sanitizer report:\n%s", qPrintable(text.mid(report, 12000)));
    const QStringList outside = outsideAttempts();
    if (!outside.isEmpty())
        qWarning("the program reached past this machine:\n%s", qPrintable(outside.join(QLatin1Char('\n'))));
}

// Call it before start(). The data paths and the probe's socket folder are worked out from m_home
// at each use, so a change during a run would make this object look in other folders than the
// program does.
void RealProgram::useOwnHome(const QString& home)
{
    m_home = home;
}

// A home of /tmp/h gives /tmp/h/.local/share/veskly. Without one the program inherits the test's
// environment, so the test's own data location is used.
QString RealProgram::supportDir() const
{
    if (!m_home.isEmpty())
        return m_home + QStringLiteral("/.local/share/veskly");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly");
}

QString RealProgram::dataDir() const
{
    return supportDir() + QStringLiteral("/VeskBook");
}

QString RealProgram::preferencesPath() const
{
    return supportDir() + QStringLiteral("/preferences.json");
}

// start() calls this before the launch, and both writes are awaited, so the addresses are stored
// by the time the program reads its preferences. If the first write fails the second is not tried.
bool RealProgram::pointAccountServerHere() const
{
    if (!QDir().mkpath(supportDir()))
        return false;
    PreferenceStore prefs(preferencesPath());
    const QString base = m_accountServer->baseUrl();
    return await(prefs.setString(QString::fromLatin1(kAccountServerKey), base + QStringLiteral("/api/")))
        && await(prefs.setString(QString::fromLatin1(kAccountPagesKey), base + QStringLiteral("/pages/")));
}

void RealProgram::start(const QStringList& arguments)
{
    if (!pointAccountServerHere())
        qWarning("the account server could not be set in %s", qPrintable(preferencesPath()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!m_home.isEmpty()) {
        // Its own folders, runtime included: the single-instance socket of one program is not the
        // other's.
        env = homeEnvironment(m_home);
        // ask() builds the socket path from this same folder, so the two places have to change
        // together.
        const QString runtime = m_home + QStringLiteral("/run");
        QDir().mkpath(runtime);
        // The XDG rules want the runtime folder open to its owner alone, mode 0700.
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    }
    env.insert(QString::fromLatin1(WidgetProbe::kSocketVariable), m_probeName);
    // A connection left from an earlier run leads to a process that is gone; without it the next
    // ask() connects anew.
    m_probe.reset();
    m_process.setProcessEnvironment(env);
    m_process.setProgram(m_binary);
    m_process.setArguments(arguments);
    // Standard output passes straight through to the test's own; standard error goes to the
    // console file set below.
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_process.setStandardErrorFile(m_consoleFile, QIODevice::Append);
    // The file is appended to from run to run, so its size before the launch marks where this
    // run's text begins. kill9() reads from that mark.
    m_consoleAtStart = QFileInfo(m_consoleFile).size();
    m_process.start();
    if (!m_process.waitForStarted(30000))
        qWarning("the program did not start: %s", qPrintable(m_process.errorString()));
}

QRect RealProgram::startShown()
{
    // The log outlives a run. Counting from its present length keeps the ready entry of an earlier
    // start from being taken for this one.
    const qsizetype from = log().size();
    start();
    if (!waitForLog([](const Json& e) { return isBehavior(e, "desktop_window_ready"); }, from)) {
        qWarning("no desktop_window_ready");
        return {};
    }
    std::optional<QPair<QString, QRect>> window;
    // The ready entry alone does not prove the final geometry, so the probe is asked until the
    // window measures exactly 1280 by 820. A null rectangle tells the caller that one of the steps
    // failed.
    if (!waitUntil(
            [&] {
                window = mainWindow();
                return window && window->second.size() == QSize(1280, 820);
            },
            60000)) {
        const QRect seen = window ? window->second : QRect();
        qWarning("the window never stood at its full size (last seen: %s %dx%d)", window ? "at" : "none", seen.width(),
            seen.height());
        return {};
    }
    if (!focusMainWindow())
        return {};
    return window->second;
}

void RealProgram::kill9()
{
    // After a failed step, what the program wrote to its console this run (warnings, reports).
    if (QTest::currentTestFailed()) {
        QFile f(m_consoleFile);
        if (f.open(QIODevice::ReadOnly) && f.size() > m_consoleAtStart) {
            // At most the last 6000 bytes, and nothing from earlier runs: with a mark of 2000 and
            // a size of 10000, reading begins at max(2000, 4000) = 4000.
            f.seek(std::max(m_consoleAtStart, f.size() - 6000));
            qWarning("the program's console at the failure:\n%s", f.readAll().constData());
        }
    }
    // Dropped ahead of the state check, so the old connection goes even when the program has
    // already ended by itself.
    m_probe.reset();
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // The signal only asks the kernel to end the process. Waiting lets QProcess notice the end, so
    // that running() turns false and the object can be started again.
    m_process.waitForFinished(30000);
}

bool RealProgram::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 RealProgram::pid() const
{
    return m_process.processId();
}

// Sends no signal, so something else has to make the program end. After a time-out the probe
// connection is kept, since the program is still there to answer.
bool RealProgram::waitForExit(int timeoutMs)
{
    const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    if (ended)
        m_probe.reset();
    return ended;
}

// Writes straight to the preferences file, so it belongs before start(). The version stored is the
// number of the present build, not a fixed one, and so keeps in step with new builds.
bool RealProgram::storeReturningUser() const
{
    if (!QDir().mkpath(supportDir()))
        return false;
    PreferenceStore prefs(preferencesPath());
    return await(prefs.setBool(QStringLiteral("orvell_account_privacy_agreed_1023_v1"), true))
        && await(prefs.setInt(QStringLiteral("ovk_changelog_last_version_code"), PackageInfo::buildNumber().toInt()));
}

QString RealProgram::console() const
{
    QFile f(m_consoleFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The console file also holds the text of this object's earlier runs, so a text printed then
// satisfies the wait at once.
bool RealProgram::waitForConsole(const QString& text, int timeoutMs) const
{
    return waitUntil([&] { return console().contains(text); }, timeoutMs);
}

QList<RealProgram::Json> RealProgram::log() const
{
    return readLog(supportDir() + QStringLiteral("/logs"));
}

// Reads the whole log again at each poll and returns a position in the full list, not one relative
// to from. A hit at 7 can therefore be followed by a wait from 8 for the next match. A start past
// the end is fine: the loop finds nothing until the log has grown.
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

qsizetype RealProgram::countLog(const std::function<bool(const Json&)>& pred) const
{
    const QList<Json> entries = log();
    return std::count_if(entries.begin(), entries.end(), pred);
}

// A missing, unreadable or unparsable file gives an empty object, so callers can look up keys
// without a check of their own.
RealProgram::Json RealProgram::preferences() const
{
    QFile f(preferencesPath());
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    Json root = Json::parse(f.readAll().toStdString(), nullptr, false);
    return root.is_object() ? root : Json::object();
}

// The list is stored as JSON text inside a JSON string, hence the second parse: a value of
// "[{\"title\":\"A\"}]" gives one book. A missing key or broken text gives an empty list.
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

std::optional<RealProgram::Json> RealProgram::bookTitled(const QString& title) const
{
    for (const Json& b : books())
        if (str(b, "title") == title)
            return b;
    return std::nullopt;
}

// No value means that the key is missing or holds something other than text; a stored empty string
// comes back as an empty id.
std::optional<QString> RealProgram::activeReadingBookId() const
{
    const Json prefs = preferences();
    const auto it = prefs.find("reader_vesk.active_reading_book_id");
    if (it == prefs.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QList<QStringList> RealProgram::query(const QString& sql) const
{
    QList<QStringList> rows;
    const QByteArray path = QFile::encodeName(dataDir() + QStringLiteral("/reader.sqlite"));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand out a handle even when opening fails, and it has to be closed all the
        // same.
        sqlite3_close(db);
        return rows;
    }
    // The running program may hold a lock on the database; the query then waits up to five seconds
    // before it gives up.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            // SQLite returns a null pointer for a NULL column, which becomes an empty string, so
            // the row keeps its full width.
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            rows << row;
        }
    }
    // After a failed prepare the statement is still null, which finalize accepts. The caller then
    // gets an empty list, the same as for a query without rows.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

QStringList RealProgram::openedLinks()
{
    return linesOf(qEnvironmentVariable("VESKLY_OPENED_LOG"));
}

QStringList RealProgram::outsideAttempts()
{
    return linesOf(qEnvironmentVariable("VESKLY_OUTSIDE_LOG"));
}

// Connects at the first request and keeps the connection for later ones. One request is answered
// before the next is sent, so the next line read belongs to it. A stopped program, a failed
// connection or a time-out gives a null value; callers test for an object or array and so treat it
// as nothing found.
RealProgram::Json RealProgram::ask(const Json& request) const
{
    if (!running())
        return nullptr;
    if (!m_probe || m_probe->state() != QLocalSocket::ConnectedState) {
        const QString runtime
            = m_home.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : m_home + QStringLiteral("/run");
        m_probe = std::make_unique<QLocalSocket>();
        m_probe->connectToServer(runtime + QLatin1Char('/') + m_probeName);
        if (!m_probe->waitForConnected(5000)) {
            m_probe.reset();
            return nullptr;
        }
    }
    // The newline ends the request. dump() without indentation writes none of its own and escapes
    // those inside strings, so a request stays on one line.
    m_probe->write(QByteArray::fromStdString(request.dump()) + '\n');
    // The program answers from its event loop, which a loaded machine may keep busy for a while.
    QElapsedTimer waited;
    waited.start();
    while (!m_probe->canReadLine()) {
        if (waited.hasExpired(60000) || m_probe->state() != QLocalSocket::ConnectedState) {
            // The connection is given up along with the request: a late answer left in it would be
            // read as the reply to the next question.
            m_probe.reset();
            return nullptr;
        }
        m_probe->waitForReadyRead(1000);
    }
    return Json::parse(m_probe->readLine().toStdString(), nullptr, false);
}

// One look at the widget as it is now, without waiting. Empty parts of the target are left out of
// the request, so they do not narrow the search.
std::optional<RealProgram::Place> RealProgram::locate(const Target& target) const
{
    Json request { { "op", "locate" }, { "name", target.name.toStdString() } };
    if (!target.within.isEmpty())
        request["within"] = target.within.toStdString();
    if (!target.item.isEmpty())
        request["item"] = target.item.toStdString();
    if (!target.window.isEmpty())
        request["window"] = target.window.toStdString();
    const Json answer = ask(request);
    if (!answer.is_object() || !answer.value("found", false))
        return std::nullopt;
    Place p;
    p.className = str(answer, "class");
    p.name = str(answer, "name");
    p.text = str(answer, "text");
    p.window = str(answer, "window");
    p.rect = rectFrom(answer.value("rect", Json()));
    p.shown = rectFrom(answer.value("shown", Json()));
    p.visible = answer.value("visible", false);
    p.enabled = answer.value("enabled", false);
    p.onTop = answer.value("onTop", false);
    p.focused = answer.value("focused", false);
    p.secret = answer.value("secret", false);
    p.settling = answer.value("settling", false);
    // Set just when the answer carries a boolean; otherwise the field keeps its default.
    if (answer.contains("checked") && answer["checked"].is_boolean())
        p.checked = answer["checked"].get<bool>();
    p.matches = answer.value("matches", 0);
    return p;
}

// Returns the place once two successive answers are clickable and agree on both rectangles.
// Answers at y 10, 14, 14 count 1, 1, 2 and succeed at the third; a hidden or missing widget sets
// the count back to 0.
std::optional<RealProgram::Place> RealProgram::waitForClickable(const Target& target, int timeoutMs) const
{
    std::optional<Place> last;
    std::optional<Place> found;
    int agreeing = 0;
    QElapsedTimer sinceAnswer;
    const bool ok = waitUntil(
        [&] {
            // waitUntil may call more often than this. Two answers taken too close together could
            // agree while the widget is still moving, so an early call is passed over without
            // asking. The timer is not valid before the first question, which therefore goes out
            // at once.
            if (sinceAnswer.isValid() && !sinceAnswer.hasExpired(kAnswerSpacingMs))
                return false;
            sinceAnswer.start();
            const std::optional<Place> now = locate(target);
            if (!now || !now->clickable()) {
                agreeing = 0;
                last = now;
                return false;
            }
            agreeing
                = last && last->clickable() && last->rect == now->rect && last->shown == now->shown ? agreeing + 1 : 1;
            last = now;
            if (agreeing < kStillAnswers)
                return false;
            found = now;
            return true;
        },
        timeoutMs);
    if (!ok)
        qWarning("%s never stood clickable: %s", qPrintable(describe(target)), qPrintable(describe(last)));
    return found;
}

std::optional<RealProgram::Place> RealProgram::waitForShown(const Target& target, int timeoutMs) const
{
    std::optional<Place> found;
    waitUntil(
        [&] {
            found = locate(target);
            return found && found->visible;
        },
        timeoutMs);
    // After a time-out the last answer may describe a widget that exists but is hidden; that is
    // not handed out as shown.
    return found && found->visible ? found : std::nullopt;
}

bool RealProgram::waitForGone(const Target& target, int timeoutMs) const
{
    return waitUntil(
        [&] {
            const std::optional<Place> p = locate(target);
            // A program that has ended answers nothing, which looks like a missing widget. Asking
            // for running() keeps a crash from passing as the widget having gone.
            return running() && (!p || !p->visible);
        },
        timeoutMs);
}

// Without an answer the value is null, in which str() finds no name, so the result is empty.
QString RealProgram::focusedName() const
{
    return str(ask(Json { { "op", "focus" } }), "name");
}

// The class is compared by its ending, so a name with a namespace in front matches too. The pair
// holds the X window id as text, ready for xdotool, and the window's rectangle.
std::optional<QPair<QString, QRect>> RealProgram::mainWindow() const
{
    const Json windows = ask(Json { { "op", "windows" } });
    if (!windows.is_array())
        return std::nullopt;
    for (const Json& w : windows)
        if (str(w, "class").endsWith(QLatin1String("MainWindow")))
            return QPair<QString, QRect>(str(w, "xid"), rectFrom(w.value("rect", Json())));
    return std::nullopt;
}

bool RealProgram::click(const Target& target, int button) const
{
    // Found, then the pointer moved there, then found again in the same place: only then pressed,
    // so a page that moved in between is not clicked where it stood.
    std::optional<Place> at;
    const bool landed = waitUntil(
        [&] {
            at = waitForClickable(target);
            // waitForClickable() has already used up its own time-out and warned, so returning
            // true here ends the outer wait instead of starting over. The empty place then makes
            // the method return false.
            if (!at)
                return true;
            // The middle of the shown part, not of the whole widget: if just the top 20 pixels of
            // a 100 pixel row at y 0 are visible, the pointer goes to y 9 rather than to a hidden
            // y 49.
            const QPoint middle = at->shown.center();
            xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(middle.x()),
                QString::number(middle.y()) });
            const std::optional<Place> again = locate(target);
            if (!again || !again->clickable() || again->shown != at->shown)
                return false;
            xdotool({ QStringLiteral("click"), QString::number(button) });
            return true;
        },
        90000);
    if (!landed || !at)
        qWarning("no click on %s", qPrintable(describe(target)));
    return landed && at;
}

bool RealProgram::clickInto(const Target& field) const
{
    if (!click(field))
        return false;
    // The click reaches the program through the X server and its event loop, so the focus may come
    // later than xdotool's return.
    const bool focused = waitUntil(
        [&] {
            const std::optional<Place> p = locate(field);
            return p && p->focused;
        },
        30000);
    if (!focused)
        qWarning(
            "%s did not take the keys; the focus is on \"%s\"", qPrintable(describe(field)), qPrintable(focusedName()));
    return focused;
}

bool RealProgram::typeInto(const Target& field, const QString& text) const
{
    // Keys go to whatever holds the focus, so nothing is typed until the field itself reports
    // having it.
    const bool focused = waitUntil(
        [&] {
            const std::optional<Place> p = locate(field);
            return p && p->focused;
        },
        30000);
    if (!focused) {
        qWarning("%s never took the keys; they are on \"%s\"", qPrintable(describe(field)), qPrintable(focusedName()));
        return false;
    }
    type(text);
    std::optional<Place> p;
    const bool shown = waitUntil(
        [&] {
            p = locate(field);
            // The end is compared, as the field may have held text before: typing "b" after "a"
            // shows "ab" and passes. A field marked secret is not compared at all, so its keys are
            // taken as arrived.
            return p && (p->secret || p->text.endsWith(text));
        },
        30000);
    if (!shown)
        qWarning("%s does not show \"%s\": %s", qPrintable(describe(field)), qPrintable(text),
            qPrintable(p ? p->text : QStringLiteral("(gone)")));
    return shown;
}

bool RealProgram::fill(const Target& field, const QString& text) const
{
    if (!clickInto(field))
        return false;
    // Selects the old content so that the first key replaces it. Without this the text would be
    // added to it, and the check in typeInto() could still pass.
    key(QStringLiteral("ctrl+a"));
    return typeInto(field, text);
}

bool RealProgram::chooseFile(const QString& dialog, const QString& path) const
{
    if (!typeInto({ QStringLiteral("fileNameEdit"), {}, {}, dialog }, path))
        return false;
    // The field's completion list takes a Return for itself (it only closes), and it may come up
    // after the last key, once the dialog has read the folder. So a Return is pressed while the
    // list is shown until it closes, and once more with the list gone; one that the list took as it
    // came up is seen as a dialog still standing with no list, and pressed again.
    const auto listShown = [&] {
        // The completion list is known by being a window of its own with no title and a class
        // ending in ListView.
        const Json windows = ask(Json { { "op", "windows" } });
        if (windows.is_array())
            for (const Json& w : windows)
                if (str(w, "title").isEmpty() && str(w, "class").endsWith(QLatin1String("ListView")))
                    return true;
        return false;
    };
    const auto dialogShown = [&] { return findWindow(dialog).has_value(); };
    // Six presses at most. With the list up, a Return is expected to close the list or the dialog,
    // and the next round looks again. With no list, the wait ends when the dialog goes, which is
    // success, or when a list appears late, which calls for another press.
    for (int presses = 0; presses < 6 && running(); ++presses) {
        if (!dialogShown())
            return true;
        const bool list = listShown();
        key(QStringLiteral("Return"));
        if (list)
            waitUntil([&] { return !listShown() || !dialogShown(); }, 30000);
        else if (waitUntil([&] { return !dialogShown() || listShown(); }, 10000) && !dialogShown())
            return true;
    }
    // The branch for a shown list does not return by itself, so the outcome of a last press there
    // is judged here.
    const bool gone = !dialogShown();
    if (!gone)
        qWarning("the file dialog did not take %s", qPrintable(path));
    return gone;
}

// Turns the wheel one notch at a time over the area and measures again after each, since the
// distance a notch moves is not known beforehand. It gives up after 200 notches.
bool RealProgram::scrollIntoView(const Target& target, const Target& over) const
{
    for (int notch = 0; notch < 200; ++notch) {
        const std::optional<Place> area = waitForShown(over, 30000);
        const std::optional<Place> now = locate(target);
        if (!area || !now) {
            qWarning("nothing to scroll: %s over %s", qPrintable(describe(target)), qPrintable(describe(over)));
            return false;
        }
        // Whole, or as much of it as the area shows.
        const QRect wanted = now->rect & area->shown;
        // A target taller than the area cannot be shown whole, so the part inside the area is what
        // has to be visible. At least 8 pixels of it must show, or its full height if that is
        // less: a 300 pixel target with 5 pixels inside is scrolled further.
        if (now->visible && now->onTop && now->shown == wanted && wanted.height() >= std::min(now->rect.height(), 8))
            return waitForClickable(target).has_value();
        // X counts wheel turns as buttons: 5 scrolls down, 4 up. A target whose middle lies below
        // the area's middle needs the content to go up, so the wheel turns down.
        const bool down = now->rect.center().y() > area->shown.center().y();
        const QPoint middle = area->shown.center();
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(middle.x()),
            QString::number(middle.y()), QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4") });
        // Each notch is waited for: the target moves, or the area has come to its end.
        const bool moved = waitUntil(
            [&] {
                const std::optional<Place> p = locate(target);
                return p && p->rect != now->rect;
            },
            10000);
        // No movement within ten seconds is taken as the end of the scroll range. A target that is
        // visible and on top is then accepted with less showing than wanted; otherwise the scroll
        // has failed.
        if (!moved) {
            if (now->visible && now->onTop)
                return waitForClickable(target).has_value();
            qWarning("the wheel does not move %s: %s", qPrintable(describe(target)), qPrintable(describe(now)));
            return false;
        }
    }
    return false;
}

bool RealProgram::focusMainWindow() const
{
    const auto active = [&] {
        const Json windows = ask(Json { { "op", "windows" } });
        if (!windows.is_array())
            return false;
        for (const Json& w : windows)
            if (str(w, "class").endsWith(QLatin1String("MainWindow")))
                return w.value("active", false);
        return false;
    };
    const std::optional<QPair<QString, QRect>> window = mainWindow();
    if (!window) {
        qWarning("no main window to focus");
        return false;
    }
    // Raised also when it has the keys: with no window manager, the keys and the stacking are apart,
    // and another program's window raised a moment ago may lie over this one while the program has
    // not yet heard that it lost the keys.
    xdotool({ QStringLiteral("windowraise"), window->first });
    if (active())
        return true;
    xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->first });
    // xdotool waits for the X server's focus; the program's own view of being active follows from
    // its event loop and is asked for separately.
    const bool ok = waitUntil(active, 30000);
    if (!ok)
        qWarning("the main window did not take the keys");
    return ok;
}

// Move and click go in one xdotool call, and --sync holds the click back until the pointer has
// moved. No check is made of what lies at the point, unlike in click().
void RealProgram::clickAt(QPoint at, int button) const
{
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("click"), QString::number(button) });
}

void RealProgram::moveTo(QPoint at) const
{
    xdotool(
        { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()) });
}

// Leaves the button down; a release() with the same button has to follow, or later pointer moves
// act as a drag.
void RealProgram::press(QPoint at, int button) const
{
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()), QString::number(at.y()),
        QStringLiteral("mousedown"), QString::number(button) });
}

void RealProgram::release(int button) const
{
    xdotool({ QStringLiteral("mouseup"), QString::number(button) });
}

// Acts where the pointer is, so move it first. Positive turns down, negative up: -3 gives three
// clicks of button 4, and 0 sends nothing.
void RealProgram::wheel(int notches, int delayMs) const
{
    const QString button = notches > 0 ? QStringLiteral("5") : QStringLiteral("4");
    const int count = std::abs(notches);
    if (count == 1)
        xdotool({ QStringLiteral("click"), button });
    else if (count > 1)
        xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
            QStringLiteral("--delay"), QString::number(delayMs), button });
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
        // Multiplied before dividing, so the last step lands exactly on the end point: from 0,0 to
        // 80,40 the first step is 10,5 and the eighth 80,40.
        const QPoint p = from + (to - from) * i / steps;
        args << QStringLiteral("sleep") << QStringLiteral("0.06") << QStringLiteral("mousemove")
             << QStringLiteral("--sync") << QString::number(p.x()) << QString::number(p.y());
    }
    args << QStringLiteral("mouseup") << QStringLiteral("1");
    // The whole gesture is one xdotool call, so the pauses are those given above and are not
    // stretched by starting a process per step.
    xdotool(args);
}

void RealProgram::key(const QString& keys) const
{
    xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys });
}

namespace {

// Puts every character of the text that the keyboard has no key for (Chinese, say) on a spare key
// of its own, for the rest of the display's life. xdotool would otherwise map such a character for
// the one key press and take the mapping back at once, and a program that reads the key after
// that (a busy machine) would read another character or none.
void keysFor(const QString& text)
{
    QList<xcb_keysym_t> wanted;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || c == 0x7f)
            continue;
        // X key symbols equal the code point for Latin-1 characters; above that they are the code
        // point with 0x01000000 added, so U+4E2D becomes 0x01004E2D.
        const xcb_keysym_t sym = c < 0x100 ? c : 0x01000000 | c;
        if (!wanted.contains(sym))
            wanted << sym;
    }
    // Plain ASCII, or nothing to type, needs no new keys, which spares a connection to the
    // display.
    if (std::all_of(wanted.begin(), wanted.end(), [](xcb_keysym_t s) { return s < 0x7f; }))
        return;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Both ends count: key codes 8 to 255 make 248 keys.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map
        = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr);
    if (map) {
        const int perKey = map->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        QList<xcb_keysym_t> present(syms, syms + count * perKey);
        for (const xcb_keysym_t sym : wanted) {
            if (present.contains(sym))
                continue;
            // A key with nothing on it, from the top, where the keyboard keeps its spare codes.
            for (int k = count - 1; k >= 0; --k) {
                // The table is flat, perKey entries to a key: with 7 per key, the key at index 2
                // takes entries 14 to 20.
                const auto first = present.begin() + k * perKey;
                if (std::any_of(first, first + perKey, [](xcb_keysym_t s) { return s != 0; }))
                    continue;
                // The character fills all the key's positions, so it comes out whichever modifier
                // level is in force.
                const QList<xcb_keysym_t> row(perKey, sym);
                // The local table is updated too; otherwise the next character would find the same
                // key empty and take it over.
                std::copy(row.begin(), row.end(), first);
                xcb_change_keyboard_mapping(
                    c, 1, xcb_keycode_t(setup->min_keycode + k), uint8_t(perKey), row.constData());
                break;
            }
        }
        free(map);
        // A round trip: the change is made before xdotool reads the keyboard.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

} // namespace

// The keys are mapped first, and keysFor() waits for the server to have done so, before xdotool
// looks the characters up.
void RealProgram::type(const QString& text) const
{
    keysFor(text);
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

// Asks the X server rather than the probe, so it needs no answer from the program's event loop.
// With --all a window must match both the pid and the exact title; of several, the last listed is
// taken.
QString RealProgram::windowId() const
{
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
    // The lines read like "X=10" and "WIDTH=1280". Moving an edge keeps the size and setting a
    // size keeps the corner, so their order does not matter.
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

std::optional<QString> RealProgram::findWindow(const QString& title) const
{
    const Json windows = ask(Json { { "op", "windows" } });
    if (windows.is_array())
        for (const Json& w : windows)
            if (str(w, "title") == title)
                return str(w, "xid");
    return std::nullopt;
}

// The kernel's list of mapped files shows which libraries and data files the process has in its
// address space. Without a readable list, as after the program's end, the answer is false.
bool RealProgram::hasMapped(const QString& fragment) const
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid()));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(maps.readAll()).contains(fragment);
}

// Blocks until the tool has finished, for up to 30 seconds, so that actions are sent in the order
// of the calls. Its output is returned without surrounding blanks, ready to use as an id.
QString RealProgram::xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Window 0 stands for the whole screen, so other programs' windows are in the picture too.
QImage RealProgram::grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool openFromShelf(const RealProgram& app, const QString& title, qsizetype books, qsizetype shelfFrom, int timeoutMs)
{
    if (!app.waitForLog([books](const Json& e) { return isShelfShowing(e, books); }, shelfFrom, timeoutMs))
        return false;
    // Marked before the click, so the entries of a book opened earlier do not count. Both waits
    // start from this same mark, so the page's location report may stand before or after the
    // first-page entry.
    const qsizetype from = app.log().size();
    return app.click(shelfBook(title)) && app.waitForLog(isFirstPage, from, timeoutMs)
        && app.waitForLog(isLocation, from, timeoutMs);
}

} // namespace veskly::test
