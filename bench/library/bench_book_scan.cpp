// Scans a folder tree of 10,000 files, 500 of them books (EPUB and PDF names in 200 folders at
// up to four levels), through the program's end of the book-scanner channel and its native side,
// as the scan page does. Prints the time until the list is in, and the time from a cancel to the
// "CANCELLED" answer while a walk runs. The peer, in the same run on the same warm tree, is
// `find <tree> ( -iname '*.epub' -o -iname '*.pdf' ) -type f`.
//
//   bench_book_scan [files=10000] [books=500] [rounds=10]
//
// Runs in a throw-away HOME, so the user's own preferences are never touched.

#include "platform/MethodChannel.h"
#include "platform/widgets/BookScanner.h"
#include "reader/features/library/BookScannerService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>

using namespace veskly;

namespace {

// 200 folders: 10 at the top, each with 4 below, each of those with 4 below (10 + 40 + 150 used).
QStringList makeFolders(const QString& root)
{
    QStringList folders;
    for (int a = 0; a < 10 && folders.size() < 200; ++a) {
        const QString top = root + QStringLiteral("/书架%1").arg(a);
        folders << top;
        for (int b = 0; b < 4 && folders.size() < 200; ++b) {
            const QString mid = top + QStringLiteral("/分类%1").arg(b);
            folders << mid;
            for (int c = 0; c < 4 && folders.size() < 200; ++c)
                folders << mid + QStringLiteral("/卷%1/册").arg(c);
        }
    }
    for (const QString& f : folders)
        QDir().mkpath(f);
    return folders;
}

void makeTree(const QString& root, int files, int books)
{
    const QStringList folders = makeFolders(root);
    const QByteArray filler(2048, 'x');
    for (int i = 0; i < files; ++i) {
        const QString folder = folders[i % folders.size()];
        QString name;
        if (i % (files / books) == 0)
            name = QStringLiteral("书%1.%2").arg(i).arg(i % 3 == 0 ? QStringLiteral("pdf") : QStringLiteral("epub"));
        else
            name = QStringLiteral("文件%1.%2").arg(i).arg(i % 2 ? QStringLiteral("txt") : QStringLiteral("jpg"));
        QFile f(folder + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(filler);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QCoro::Task<> run(QString tree, int rounds, int books)
{
    BinaryMessenger messenger;
    serveBookScannerChannel(&messenger, nullptr);
    const BookScannerService scanner(&messenger);

    // Warm the tree once, then time whole scans.
    int found = int((co_await scanner.scanFolder(tree)).size());
    std::vector<double> scans;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        found = int((co_await scanner.scanFolder(tree)).size());
        scans.push_back(t.nsecsElapsed() / 1e6);
    }

    // A cancel sent once the walk has begun (after a short wait on the loop); the time from the
    // cancel to the answer.
    std::vector<double> cancels;
    int cancelled = 0;
    for (int r = 0; r < rounds; ++r) {
        QCoro::Task<QList<ScannedEpub>> scan = scanner.scanFolder(tree);
        QEventLoop pause;
        QTimer::singleShot(2, &pause, &QEventLoop::quit);
        pause.exec();
        QElapsedTimer t;
        t.start();
        QCoro::Task<> cancel = scanner.cancelScan();
        try {
            co_await std::move(scan);
        } catch (const MethodChannelError& e) {
            if (e.result().errorCode() == QLatin1String("CANCELLED"))
                ++cancelled;
        }
        cancels.push_back(t.nsecsElapsed() / 1e6);
        co_await std::move(cancel);
    }

    std::vector<double> peer;
    int peerFound = 0;
    for (int r = 0; r < rounds; ++r) {
        QProcess find;
        QElapsedTimer t;
        t.start();
        find.start(QStringLiteral("find"),
            { tree, QStringLiteral("("), QStringLiteral("-iname"), QStringLiteral("*.epub"), QStringLiteral("-o"),
                QStringLiteral("-iname"), QStringLiteral("*.pdf"), QStringLiteral(")"), QStringLiteral("-type"),
                QStringLiteral("f") });
        find.waitForFinished(-1);
        peer.push_back(t.nsecsElapsed() / 1e6);
        peerFound = int(find.readAllStandardOutput().count('\n'));
    }

    std::printf("books expected %d, listed %d (find: %d)\n", books, found, peerFound);
    std::printf("scan through the channel: median %.1f ms, worst %.1f ms (limit 2000 ms)\n", median(scans),
        *std::max_element(scans.begin(), scans.end()));
    std::printf("cancel to answer: median %.2f ms, worst %.2f ms, %d of %d answered CANCELLED (limit 200 ms)\n",
        median(cancels), *std::max_element(cancels.begin(), cancels.end()), cancelled, rounds);
    std::printf(
        "peer find: median %.1f ms, worst %.1f ms\n", median(peer), *std::max_element(peer.begin(), peer.end()));
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    static QTemporaryDir home;
    for (const char* var : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(var, home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;
    const int books = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 500;
    const int rounds = argc > 3 ? QString::fromLatin1(argv[3]).toInt() : 10;
    QTemporaryDir work;
    const QString tree = work.filePath(QStringLiteral("tree"));
    QElapsedTimer made;
    made.start();
    makeTree(tree, files, books);
    std::printf("tree of %d files made in %.0f ms\n", files, made.nsecsElapsed() / 1e6);
    QTimer::singleShot(0, &app, [tree, rounds, books] { run(tree, rounds, books); });
    return app.exec();
}
