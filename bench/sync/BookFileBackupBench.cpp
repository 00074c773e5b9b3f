// Backs a 50 MB book file up to a local Apache WebDAV server through the book-file backup, sampling
// the process's resident memory while it runs, then copies the very same file to the same server
// with rclone; prints both times and the memory above idle.
//   book_file_backup_bench [megabytes=50] [rounds=3]
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "account/cloud/CloudBackendFactory.h"
#include "reader/features/agent/sync/BookFileSyncService.h"
#include "reader/features/agent/sync/ReaderSyncTestSupport.h"
#include "support/WebDavServer.h"
#include "../support/RcloneCopy.h"

using namespace veskly;

namespace {

// Scans the kernel's status text for this process, so it works only on Linux. A line such as
// "VmRSS:  20480 kB" loses its six-character label, is trimmed and is cut at the space, giving
// 20480. Without such a line the result is 0.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Takes its values by copy, so sorting leaves the caller's order alone. It needs at least one
// value; with an even number it returns the upper of the two middle ones, so 4 values give the one
// at index 2.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 megabytes = args.size() > 1 ? args[1].toLongLong() : 50;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;

    test::WebDavServer server(test::WebDavServer::Kind::Apache);
    test::Device device(QStringLiteral("bench"));
    QTemporaryDir work;
    const QString config = work.filePath(QStringLiteral("rclone.conf"));
    QFile(config).open(QIODevice::WriteOnly);
    const QString obscured = bench::rcloneObscured(server.password());

    std::vector<qint64> ours, rclone, peaks;
    for (int round = 0; round < rounds; ++round) {
        // Each round has its own folder on the server, so no upload meets a file left by the round
        // before.
        const QString workDir = QStringLiteral("/bench-%1").arg(round);
        Json fields = test::webdavCredential(server.baseUrl(), server.user(), server.password()).fields();
        fields["workDir"] = toStd(workDir);
        const CloudCredential credential(QStringLiteral("webdav"), fields);
        BookFileSyncService service(
            device.sync->environment(),
            [credential]() -> QCoro::Task<std::optional<CloudCredential>> {
                std::optional<CloudCredential> copy = credential;
                co_return copy;
            },
            createCloudBackend);
        service.setBookChanged([](const QString&) {});

        // A book whose bytes differ per round, written to disk piece by piece.
        const QString id = QString::number(1700000000000 + round);
        device.addBook(id, QStringLiteral("大书"));
        const Book book = device.book(id);
        const QString path = service.localFilePath(book);
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            // The chunk can start uninitialised because the loop below sets all of its bytes
            // before each write.
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            for (qint64 m = 0; m < megabytes; ++m) {
                // Byte i of megabyte m is (31i + 7m + round) modulo 256: in round 0, byte 1 of
                // megabyte 2 is 31 + 14 = 45.
                for (int i = 0; i < chunk.size(); ++i)
                    chunk[i] = char((i * 31 + m * 7 + round) & 0xff);
                file.write(chunk);
            }
        }

        // Measured once the block above has closed the file and released its chunk, so that making
        // the book does not count as memory used by the backup.
        const qint64 idle = residentKb();
        qint64 peak = idle;
        QTimer sampler;
        // The timer fires only while the event loop runs, and a rise that comes and goes between
        // two ticks goes unseen.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
        sampler.start(5);
        QElapsedTimer timer;
        timer.start();
        test::await(service.uploadBook(book), 600000);
        const qint64 ms = timer.elapsed();
        sampler.stop();
        // One more sample catches growth since the last tick. It comes after the elapsed time is
        // read, so neither it nor the check for the stored copy adds to the backup's time.
        peak = std::max(peak, residentKb());
        const bool stored = test::await(service.hasCloudBackup(id));

        const qint64 peer = bench::rcloneCopy(path, server, obscured, QStringLiteral("/rclone-%1").arg(round), config);
        // A backup that is not on the server or a negative copy time ends the run, so a failed
        // round never enters the medians.
        if (!stored || peer < 0)
            return 1;
        ours.push_back(ms);
        rclone.push_back(peer);
        peaks.push_back(peak - idle);
        std::printf("round %d: backup %lld ms, rclone copy %lld ms, memory above idle %lld KB (idle %lld KB)\n",
            round + 1, qlonglong(ms), qlonglong(peer), qlonglong(peak - idle), qlonglong(idle));
        QFile::remove(path);
    }
    // The floor of 1 ms avoids dividing by zero. Medians of 1200 ms and 800 ms print as 1.50;
    // above 1 the backup was the slower one.
    const double ratio = double(median(ours)) / double(std::max<qint64>(1, median(rclone)));
    // The times are medians, but the memory figure is the worst round's.
    std::printf("median: backup %lld ms, rclone copy %lld ms, ratio %.2f; memory above idle %lld KB\n",
        qlonglong(median(ours)), qlonglong(median(rclone)), ratio,
        qlonglong(*std::max_element(peaks.begin(), peaks.end())));
    return 0;
}
