// Opening a book as a reader sees it: from a real click on its cover in the running program (sent
// through the X server with xdotool) to the screen standing still with the book's text, for a
// small EPUB (菜根谭) and a 10 MB one, first open after the start and reopen. Beside it Foliate, the
// desktop EPUB reader from Debian, opens the same files in its running instance (the file handed to
// it by a second `foliate <file>`, which is how a desktop hands it a book), timed by the same
// screen grabs. Rounds interleave the two programs; every figure is a median, with the ratio to
// Foliate's and the goal. The program's own log gives its phases beside them: the click's
// book_open to the kernel's first page, against the kernel's "shown" phase.
//
//   bench/open/run.sh [rounds=5]
//
// Everything lives in a throw-away HOME.
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "support/EpubBuilder.h"
#include "support/ProcessWatch.h"
#include "LibrarySeed.h"
#include "ScreenWatch.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/services/ChangelogService.h"
#include "platform/Clock.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "platform/widgets/FrameProbe.h"
#include "reader/data/BookRepository.h"
#include "reader/ui/ReaderStartup.h"
#include "support/RealProgram.h"

using namespace veskly;
using namespace veskly::test;

namespace {

constexpr const char* kLarge = "十兆之书";

// A line on stderr as the rounds go, so a long run shows where it is.
void progress(const char* what, double ms = -1)
{
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    if (ms >= 0)
        std::fprintf(stderr, "[%6.1f s] %s: %.0f ms\n", since.elapsed() / 1000.0, what, ms);
    else
        std::fprintf(stderr, "[%6.1f s] %s\n", since.elapsed() / 1000.0, what);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString prose(QRandomGenerator& rng, int chars)
{
    QString s;
    while (s.size() < chars) {
        const int run = 8 + int(rng.bounded(18));
        for (int i = 0; i < run; ++i)
            s += QChar(char16_t(0x4E00 + rng.bounded(0x2000)));
        s += rng.bounded(3) ? QStringLiteral("，") : QStringLiteral("。");
    }
    return s;
}

// About 10 MB: 40 chapters of Chinese text and photographs (noise, which does not compress) for the
// rest, as in an illustrated novel.
QByteArray largeBook()
{
    QRandomGenerator rng(42);
    EpubBuilder b(QString::fromUtf8(kLarge));
    for (int c = 0; c < 40; ++c) {
        QString body = QStringLiteral("<h1>第%1章</h1>\n").arg(c + 1);
        for (int p = 0; p < 60; ++p)
            body += QStringLiteral("<p>%1</p>\n").arg(prose(rng, 420));
        b.chapter(QStringLiteral("c%1.xhtml").arg(c + 1), QStringLiteral("第%1章").arg(c + 1), body);
    }
    for (int i = 0; i < 22; ++i) {
        QImage img(400, 400, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = 0xFF000000u | rng.generate();
        }
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        b.resource(QStringLiteral("images/p%1.png").arg(i), png, QStringLiteral("image/png"));
    }
    return b.build();
}

// From startNs to the last change of the area before it stays still for stillMs, once `done` says
// the result is there (on a loaded machine the page can stand still longer than stillMs before its
// text comes): the frame that shows the result. -1 when nothing changed.
double settledAfter(QScreen* screen, const QRect& area, qint64 startNs, int stillMs = 1200, int timeoutMs = 30000,
    const std::function<bool()>& done = {})
{
    quint64 last = bench::screenHash(screen, area);
    qint64 lastChangeNs = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const quint64 h = bench::screenHash(screen, area);
        const qint64 now = FrameProbe::nowNs();
        if (h != last) {
            last = h;
            lastChangeNs = now;
        } else if (lastChangeNs && (now - lastChangeNs) / 1e6 > stillMs && (!done || done())) {
            break;
        }
        QThread::msleep(2);
    }
    return lastChangeNs ? (lastChangeNs - startNs) / 1e6 : -1;
}

void waitStill(QScreen* screen, const QRect& area, int stillMs = 800)
{
    settledAfter(screen, area, FrameProbe::nowNs(), stillMs, 15000);
}

// The text column of a book page in Veskly's 1280 × 820 window, below the running title and above
// the page numbers, so that only the book's text decides when the page stands.
QRect textArea(const QRect& window)
{
    return QRect(window.x() + 200, window.y() + 110, window.width() - 400, window.height() - 220);
}

struct Figures {
    std::vector<double> screen; // click to settled text, outside
    std::vector<double> inside; // book_open to the kernel's first page, from the log
    std::vector<double> shown; // the kernel's own "shown" phase
};

// The memory a process and every process under it hold once the reader has stopped turning, in MB
// (proportional set sizes, so pages shared between them count once).
double idleTreeMemoryMb(qint64 root)
{
    QThread::msleep(2000);
    double kb = 0;
    for (const TreeProcess& process : processTree("smaps_rollup", root))
        for (const QByteArray& line : process.text.split('\n'))
            if (line.startsWith("Pss:"))
                kb += line.mid(4).trimmed().split(' ').value(0).toDouble();
    return kb / 1024;
}

// When the entry was logged, in ms since the epoch.
qint64 timeOf(const Json& e)
{
    return ms(e, "ts");
}

// One open of `title` by a click on its cover; the page is left with Escape afterwards.
bool openOnce(RealProgram& app, QScreen* screen, const QRect& window, const QString& title, Figures& into,
    std::vector<double>* memory = nullptr)
{
    if (!app.running())
        return false;
    const auto place = app.waitForClickable(shelfBook(title), 20000);
    if (!place)
        return false;
    const QPoint cell = place->shown.center();
    waitStill(screen, window);
    const qsizetype from = app.log().size();
    const qint64 clickNs = FrameProbe::nowNs();
    RealProgram::xdotool({ QStringLiteral("mousemove"), QString::number(cell.x()), QString::number(cell.y()),
        QStringLiteral("click"), QStringLiteral("1") });
    const auto kernelShown = [&] {
        const QList<Json> log = app.log();
        return std::any_of(log.begin() + std::min(from, log.size()), log.end(), isFirstPage);
    };
    const double settled = settledAfter(screen, textArea(window), clickNs, 1200, 30000, kernelShown);
    const auto kernel = app.waitForLog(isFirstPage, from, 30000);
    const auto opened = app.waitForLog([](const Json& e) { return isBehavior(e, "book_open"); }, from, 1);
    if (settled < 0 || !kernel) {
        progress(settled < 0 ? "the page never settled" : "no first page in the log");
        return false;
    }
    into.screen.push_back(settled);
    const QList<Json> log = app.log();
    const QJsonObject phases = firstPagePhases(log[*kernel]);
    QString inside;
    if (opened && timeOf(log[*opened]) && timeOf(log[*kernel])) {
        const qint64 took = timeOf(log[*kernel]) - timeOf(log[*opened]);
        into.inside.push_back(double(took));
        into.shown.push_back(phases.value(QStringLiteral("shown")).toDouble());
        inside = QStringLiteral(" (book_open to first page %1 ms, kernel %2)")
                     .arg(took)
                     .arg(QString::fromUtf8(QJsonDocument(phases).toJson(QJsonDocument::Compact)));
    }
    progress(qPrintable(title + inside), settled);
    if (memory)
        memory->push_back(idleTreeMemoryMb(app.pid()));
    const qsizetype back = app.log().size();
    app.key(QStringLiteral("Escape"));
    app.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }, back, 20000);
    waitStill(screen, window);
    return true;
}

// Foliate's running instance handed `file` by a second invocation; the new window closed after.
double foliateOpen(QScreen* screen, const QString& foliate, const QString& file, const QProcessEnvironment& env,
    qint64 instance = 0, std::vector<double>* memory = nullptr)
{
    const QRect area = screen->geometry().adjusted(100, 120, -100, -120);
    waitStill(screen, area);
    QProcess hand;
    hand.setProcessEnvironment(env);
    hand.setStandardOutputFile(QProcess::nullDevice());
    hand.setStandardErrorFile(QProcess::nullDevice());
    const qint64 start = FrameProbe::nowNs();
    hand.start(foliate, { file });
    const double settled = settledAfter(screen, area, start, 1500);
    hand.waitForFinished(10000);
    progress(qPrintable(QStringLiteral("Foliate ") + QFileInfo(file).fileName()), settled);
    if (memory)
        memory->push_back(idleTreeMemoryMb(instance));
    // Closes the book's window (the focused one), leaving the instance running.
    RealProgram::xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+w") });
    waitStill(screen, area, 1000);
    return settled;
}

QCoro::Task<bool> seed(QString small, QString large)
{
    const int build = PackageInfo::buildNumber().toInt();
    const OrvellAccountConfig config = buildReaderAccountConfig(PackageInfo::version(), build > 0 ? build : 1);
    co_await PreferenceStore::instance().setBool(OrvellAccount::consentFlagKey(config), true);
    co_await PreferenceStore::instance().setInt(
        QString::fromLatin1(ChangelogService::shownBuildKey), config.requestVersion);
    BookRepository books;
    co_await books.importBook(small);
    co_await books.importBook(large);
    co_return true;
}

void print(const char* label, const std::vector<double>& ours, const std::vector<double>& peer, double goal)
{
    const double a = median(ours);
    const double b = median(peer);
    std::printf("  %-22s Veskly %6.0f ms (n=%zu)", label, a, ours.size());
    if (b > 0)
        std::printf("   Foliate %6.0f ms   ratio %.2f×", b, a / b);
    else
        std::printf("   Foliate   none        ");
    std::printf("   goal ≤ %.0f ms%s\n", goal, a >= 0 && a <= goal ? "" : "  <-- over");
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Foliate's rounds take most of a run; left out, the run prints no ratios.
    const bool onlyVeskly = argc > 2 && std::strcmp(argv[2], "--only-veskly") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    nameSystemTimeZoneWhenUnset();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("veskly"));
    const QString bin = QCoreApplication::applicationDirPath();
    const QString small = bin + QStringLiteral("/assets/books/caigentan.epub");
    const QString large = home.filePath(QStringLiteral("large.epub"));
    {
        QFile f(large);
        if (!f.open(QIODevice::WriteOnly) || f.write(largeBook()) <= 0)
            return 1;
    }
    if (!QCoro::waitFor(seed(small, large)))
        return 1;
    std::printf("books: %s (%lld bytes), %s (%lld bytes); %d interleaved rounds\n", "菜根谭",
        static_cast<long long>(QFileInfo(small).size()), kLarge, static_cast<long long>(QFileInfo(large).size()),
        rounds);
    {
        QFile load(QStringLiteral("/proc/loadavg"));
        if (load.open(QIODevice::ReadOnly))
            std::printf("load average at the start: %s", load.readAll().constData());
    }

    QScreen* screen = QGuiApplication::primaryScreen();
    const QString foliate = onlyVeskly ? QString() : QStandardPaths::findExecutable(QStringLiteral("foliate"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Figures smallFirst, smallAgain, largeFirst, largeAgain;
    std::vector<double> fSmallFirst, fSmallAgain, fLargeFirst, fLargeAgain;
    // With the small book open and the reader idle: the program with its web processes, Foliate's
    // instance with its own.
    std::vector<double> memory, fMemory;
    for (int r = 0; r < rounds; ++r) {
        progress(qPrintable(QStringLiteral("round %1").arg(r + 1)));
        RealProgram veskly(bin + QStringLiteral("/veskly"));
        const QRect window = veskly.startShown();
        if (window.isEmpty() || !veskly.waitForLog([](const Json& e) { return isShelfShowing(e, 2); }, 0, 30000)) {
            std::printf("round %d: the program did not show its shelf\n", r + 1);
            continue;
        }
        // A reader's first click comes once the shelf has settled; the engine readies meanwhile.
        const qsizetype said = veskly.log().size();
        veskly.waitForLog(
            [](const Json& e) {
                return str(e, "tag") == QLatin1String("Reader")
                    && str(e, "message").startsWith(QLatin1String("kernel page ready ahead"));
            },
            std::max<qsizetype>(0, said - 200), 15000);
        // A program that is gone (or an open that never showed) leaves the rest of the round out.
        const bool opened = openOnce(veskly, screen, window, kCaigentan, smallFirst)
            && openOnce(veskly, screen, window, kCaigentan, smallAgain, &memory)
            && openOnce(veskly, screen, window, QString::fromUtf8(kLarge), largeFirst)
            && openOnce(veskly, screen, window, QString::fromUtf8(kLarge), largeAgain);
        if (!opened)
            std::printf("round %d: an open failed%s\n", r + 1, veskly.running() ? "" : " (the program ended)");
        veskly.kill9();

        if (foliate.isEmpty())
            continue;
        QProcess instance;
        instance.setProcessEnvironment(env);
        instance.setStandardOutputFile(QProcess::nullDevice());
        instance.setStandardErrorFile(QProcess::nullDevice());
        instance.start(foliate, {});
        waitStill(screen, screen->geometry(), 1500);
        fSmallFirst.push_back(foliateOpen(screen, foliate, small, env));
        fSmallAgain.push_back(foliateOpen(screen, foliate, small, env, instance.processId(), &fMemory));
        fLargeFirst.push_back(foliateOpen(screen, foliate, large, env));
        fLargeAgain.push_back(foliateOpen(screen, foliate, large, env));
        bench::stopProcess(instance);
    }
    if (foliate.isEmpty() && !onlyVeskly)
        std::printf("foliate is not installed here (bench/startup/install_peers.sh installs it): no ratios\n");
    std::printf("\nclick (or the file handed over) to the text standing on the screen, medians:\n");
    print("small EPUB, first open", smallFirst.screen, fSmallFirst, 600);
    print("small EPUB, reopen", smallAgain.screen, fSmallAgain, 350);
    print("10 MB EPUB, first open", largeFirst.screen, fLargeFirst, 1000);
    print("10 MB EPUB, reopen", largeAgain.screen, fLargeAgain, 600);
    std::printf("\nmemory with the small book open, idle (every process of each, proportional sizes), medians:\n");
    const double ours = median(memory);
    const double theirs = median(fMemory);
    std::printf("  Veskly %.0f MB (n=%zu)", ours, memory.size());
    if (theirs > 0)
        std::printf("   Foliate %.0f MB   ratio %.2f×   goal ≤ 0.80×%s\n", theirs, ours / theirs,
            ours / theirs <= 0.8 ? "" : "  <-- over");
    else
        std::printf("   Foliate none\n");
    std::printf("\nthe program's own log: book_open to the kernel's first page against the kernel's \"shown\" "
                "phase (goal ≤ 1.5×):\n");
    for (const auto& [label, f] :
        { std::pair { "small, first", &smallFirst }, std::pair { "small, reopen", &smallAgain },
            std::pair { "10 MB, first", &largeFirst }, std::pair { "10 MB, reopen", &largeAgain } }) {
        const double inside = median(f->inside);
        const double shown = median(f->shown);
        std::printf("  %-14s %6.0f ms against %6.0f ms: %.2f×%s\n", label, inside, shown,
            shown > 0 ? inside / shown : -1.0, shown > 0 && inside <= 1.5 * shown ? "" : "  <-- over");
    }
    return 0;
}
