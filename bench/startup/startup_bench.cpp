// What a reader waits for when the real program starts on a large library: from the exec of
// `veskly` to its first frame, to the first frame that shows the books, and to the frame in which
// every visible cover is drawn and the day's summary has arrived (the program's frame probe,
// VESKLY_FRAME_PROBE, writes those moments right after each frame is handed to the X server).
// The same starts are also timed from outside by screen grabs (the first change of the screen, and
// its last change before it stays still), beside Debian's desktop EPUB readers started into the
// same kind of view, rounds interleaved: the shelf against Foliate's library, and a start into the
// book left open against Foliate and FBReader started with that book. Each prints its ratios.
//
//   startup_bench [rounds=7] [--filled-records] [--only-veskly]
//
// Run under X with GLX, through bench/startup/run.sh. Every library lives in a throw-away HOME.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "ScreenWatch.h"
#include "platform/widgets/FrameProbe.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Library {
    const char* label;
    int books;
    int highlights;
    int sessions;
};

struct Figures {
    QHash<QByteArray, std::vector<double>> ms; // by moment
    void add(const QByteArray& moment, double value) { ms[moment].push_back(value); }
};

QString summary(std::vector<double> values)
{
    if (values.empty())
        return QStringLiteral("      none");
    std::sort(values.begin(), values.end());
    return QString::asprintf(
        "%7.0f ms median (%.0f–%.0f, n=%zu)", values[values.size() / 2], values.front(), values.back(), values.size());
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A home of its own, on the real display.
QProcessEnvironment benchEnvironment(const QString& home)
{
    QProcessEnvironment env = veskly::test::homeEnvironment(home);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

// Watches the screen from outside: when it first changed, and when it last changed before
// staying still for `stillMs` (the frame that shows the result), in ms after startNs.
struct ScreenTimes {
    double firstChange = -1;
    double lastChange = -1;
};

ScreenTimes watchScreen(QScreen* screen, qint64 startNs, quint64 blank, int stillMs, int timeoutMs)
{
    ScreenTimes times;
    quint64 last = blank;
    qint64 lastChangeNs = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const quint64 h = veskly::bench::screenHash(screen);
        const qint64 now = veskly::FrameProbe::nowNs();
        if (h != last) {
            last = h;
            lastChangeNs = now;
            if (times.firstChange < 0)
                times.firstChange = (now - startNs) / 1e6;
            times.lastChange = (now - startNs) / 1e6;
        } else if (times.firstChange >= 0 && (now - lastChangeNs) / 1e6 > stillMs) {
            break;
        }
        QThread::msleep(2);
    }
    return times;
}

struct Run {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

// One start timed by screen grabs; the program is stopped after.
ScreenTimes startWatched(QScreen* screen, const Run& run, quint64 blank)
{
    QProcess process;
    process.setProcessEnvironment(run.environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const qint64 start = veskly::FrameProbe::nowNs();
    process.start(run.program, run.arguments);
    const ScreenTimes times = watchScreen(screen, start, blank, 1500, 20000);
    veskly::bench::stopProcess(process);
    return times;
}

std::optional<QString> runSeeder(
    const QString& seeder, const Library& library, const QString& home, bool filled, const QString& resume = {})
{
    QProcess process;
    process.setProcessEnvironment(benchEnvironment(home));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args { QString::number(library.books), QString::number(library.highlights),
        QString::number(library.sessions) };
    if (filled)
        args << QStringLiteral("--filled-records");
    if (!resume.isEmpty())
        args << QStringLiteral("--resume") << resume;
    process.start(seeder, args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return QStringLiteral("seeding failed");
    return std::nullopt;
}

// Veskly's medians of "first" and "settled" against the peer's, with the ratios.
void printRatios(const char* view, const Figures& grabs, const QByteArray& peer)
{
    const double ourFirst = median(grabs.ms.value("veskly first"));
    const double ourSettled = median(grabs.ms.value("veskly settled"));
    const double peerFirst = median(grabs.ms.value(peer + " first"));
    const double peerSettled = median(grabs.ms.value(peer + " settled"));
    std::printf("%s, screen grabs, exec to:\n  Veskly   first change %s; settled %s\n", view,
        qPrintable(summary(grabs.ms.value("veskly first"))), qPrintable(summary(grabs.ms.value("veskly settled"))));
    if (peerFirst < 0) {
        std::printf("  %-8s not measured\n", peer.constData());
        return;
    }
    std::printf("  %-8s first change %s; settled %s\n  ratio Veskly/%s: first change %.2f×, settled %.2f×\n",
        peer.constData(), qPrintable(summary(grabs.ms.value(peer + " first"))),
        qPrintable(summary(grabs.ms.value(peer + " settled"))), peer.constData(), ourFirst / peerFirst,
        ourSettled / peerSettled);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    int rounds = 7;
    bool filled = false;
    bool onlyVeskly = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--filled-records")
            filled = true;
        else if (arg == "--only-veskly")
            onlyVeskly = true;
        else
            rounds = std::max(1, arg.toInt());
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString veskly = bin + QStringLiteral("/veskly");
    const QString seeder = bin + QStringLiteral("/seed_library");
    QScreen* screen = QGuiApplication::primaryScreen();
    const quint64 blank = veskly::bench::screenHash(screen);

    const Library libraries[] = {
        { "2,000 books, 50,000 highlights, 100,000 sessions", 2000, 50000, 100000 },
        { "10,000 books, 50,000 highlights, 100,000 sessions", 10000, 50000, 100000 },
    };
    std::printf("rounds: %d; highlights %s\n", rounds,
        filled ? "also in the book records, as earlier versions left them (emptied by the first, uncounted start)"
               : "in the database only");

    for (const Library& library : libraries) {
        QTemporaryDir home;
        QElapsedTimer seeding;
        seeding.start();
        if (const auto failure = runSeeder(seeder, library, home.path(), filled)) {
            std::printf("%s: %s\n", library.label, qPrintable(*failure));
            return 1;
        }
        std::printf("\n== Veskly, %s (seeded in %.1f s) ==\n", library.label, seeding.elapsed() / 1000.0);
        const QProcessEnvironment env = benchEnvironment(home.path());
        // A first start settles what a first start does once (cover facts, logs); not counted.
        {
            QProcess warm;
            warm.setProcessEnvironment(env);
            warm.setStandardOutputFile(QProcess::nullDevice());
            warm.setStandardErrorFile(QProcess::nullDevice());
            warm.start(veskly, {});
            QThread::msleep(3000);
            veskly::bench::stopProcess(warm);
        }
        Figures probe;
        for (int r = 0; r < rounds; ++r) {
            const QString probeFile = home.filePath(QStringLiteral("probe-%1.txt").arg(r));
            QProcessEnvironment probed = env;
            probed.insert(QStringLiteral("VESKLY_FRAME_PROBE"), probeFile);
            QProcess process;
            process.setProcessEnvironment(probed);
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(home.filePath(QStringLiteral("stderr-%1.txt").arg(r)));
            const qint64 start = veskly::FrameProbe::nowNs();
            process.start(veskly, {});
            QElapsedTimer wait;
            wait.start();
            QHash<QByteArray, double> moments;
            while (wait.elapsed() < 20000) {
                moments = veskly::FrameProbe::read(probeFile, start);
                if (moments.contains("shelf-covers") && moments.contains("shelf-summary"))
                    break;
                QThread::msleep(5);
            }
            veskly::bench::stopProcess(process);
            for (auto it = moments.constBegin(); it != moments.constEnd(); ++it)
                probe.add(it.key(), it.value());
            if (moments.contains("shelf-covers") && moments.contains("shelf-summary"))
                probe.add("fully drawn",
                    std::max({ moments.value("shelf-books"), moments.value("shelf-covers"),
                        moments.value("shelf-summary") }));
        }
        std::printf("program's frame probe, exec to:\n");
        for (const char* moment : { "main", "application", "app-library", "first-frame", "shelf-books", "shelf-covers",
                 "shelf-summary", "fully drawn" })
            std::printf("  %-14s %s\n", moment, qPrintable(summary(probe.ms.value(moment))));
        const double books = median(probe.ms.value("shelf-books"));
        const double full = median(probe.ms.value("fully drawn"));
        const double booksTarget = library.books > 2000 ? 500 : 300;
        std::printf("  books shown: %.0f ms against %.0f ms%s\n", books, booksTarget,
            books >= 0 && books <= booksTarget ? "" : "  <-- over");
        if (library.books == 2000)
            std::printf(
                "  fully drawn: %.0f ms against 400 ms%s\n", full, full >= 0 && full <= 400 ? "" : "  <-- over");

        if (library.books == 2000 && !onlyVeskly) {
            // The library view against Foliate's (started without a book it shows its library),
            // both seen from outside by the same screen grabs, rounds interleaved. FBReader has no
            // library view to start in; it is compared on the book view below.
            const QString foliate = QStandardPaths::findExecutable(QStringLiteral("foliate"));
            QTemporaryDir foliateHome;
            const QProcessEnvironment foliateEnv = benchEnvironment(foliateHome.path());
            Figures grabs;
            for (int r = 0; r < rounds; ++r) {
                const ScreenTimes ours = startWatched(screen, Run { veskly, {}, env }, blank);
                grabs.add("veskly first", ours.firstChange);
                grabs.add("veskly settled", ours.lastChange);
                if (foliate.isEmpty())
                    continue;
                const ScreenTimes peer = startWatched(screen, Run { foliate, {}, foliateEnv }, blank);
                if (r == 0)
                    continue; // Foliate's first start makes its own settings
                grabs.add("foliate first", peer.firstChange);
                grabs.add("foliate settled", peer.lastChange);
            }
            printRatios("library view", grabs, "foliate");
        }
    }

    if (onlyVeskly)
        return 0;
    // The book view: Veskly started while a book was open (it opens in that book), against Debian's
    // desktop EPUB readers started with the same book, rounds interleaved.
    const QString book = bin + QStringLiteral("/assets/books/caigentan.epub");
    QTemporaryDir readingHome;
    if (runSeeder(seeder, Library { "resume", 0, 0, 0 }, readingHome.path(), false, book)) {
        std::printf("seeding the book view failed\n");
        return 1;
    }
    std::printf("\n== The book view: %s, exec to the text ==\n", qPrintable(QFileInfo(book).fileName()));
    const QProcessEnvironment readingEnv = benchEnvironment(readingHome.path());
    startWatched(screen, Run { veskly, {}, readingEnv }, blank); // settles what a first start does once
    QList<std::pair<QByteArray, Run>> peers;
    std::vector<std::unique_ptr<QTemporaryDir>> peerHomes;
    for (const char* name : { "foliate", "fbreader" }) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (program.isEmpty()) {
            std::printf("%-9s not installed here, left out\n", name);
            continue;
        }
        peerHomes.push_back(std::make_unique<QTemporaryDir>());
        const Run run { program, { book }, benchEnvironment(peerHomes.back()->path()) };
        startWatched(screen, run, blank); // its first start makes its own settings
        peers.append({ QByteArray(name), run });
    }
    Figures grabs;
    for (int r = 0; r < rounds; ++r) {
        const ScreenTimes ours = startWatched(screen, Run { veskly, {}, readingEnv }, blank);
        grabs.add("veskly first", ours.firstChange);
        grabs.add("veskly settled", ours.lastChange);
        for (const auto& [name, run] : peers) {
            const ScreenTimes t = startWatched(screen, run, blank);
            grabs.add(name + " first", t.firstChange);
            grabs.add(name + " settled", t.lastChange);
        }
    }
    for (const auto& [name, run] : peers)
        printRatios("book view", grabs, name);
    return 0;
}
