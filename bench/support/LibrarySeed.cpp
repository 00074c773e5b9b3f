/*
 * Fills a data folder with a synthetic library, step by step. Source files come first, then the
 * book records are built in memory, then one transaction writes highlights, notes, threads and
 * sessions. The book records are stored after that, because they may first take their highlights
 * back from the database. Books and highlights follow from their index, while sessions are drawn
 * from the global random generator and differ from run to run. A file that cannot be written or
 * placed ends the seeding with an exception.
 */
#include "LibrarySeed.h"

#include <QColor>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "reader/support/LibraryFixtures.h"
#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/data/Book.h"
#include "reader/data/BooksStorage.h"
#include "reader/data/HighlightRepository.h"
#include "reader/data/HighlightRows.h"
#include "reader/data/ReadingStatsRepository.h"
#include "support/EpubBuilder.h"

namespace veskly::bench {

namespace {

// This is 1,095 days, so a session's draw is 0 to 1,094 days back from today.
constexpr int sessionDays = 3 * 365;
constexpr int pictureCount = 16;

// The seed depends only on n, so a picture comes out the same each time. The background hue moves
// on by about 22 degrees per picture: 0, 22, 45 and so on up to 337.
QByteArray coverPicture(int n)
{
    QImage image(600, 900, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 360) / pictureCount, 90, 190));
    QPainter painter(&image);
    QRandomGenerator rng(quint32(n + 1));
    for (int i = 0; i < 30; ++i)
        painter.fillRect(int(rng.bounded(600)), int(rng.bounded(900)), 40 + int(rng.bounded(160)),
            10 + int(rng.bounded(90)), QColor::fromHsv(int(rng.bounded(360)), 110, 150 + int(rng.bounded(100))));
    // The painter has to let go of the image before it is encoded.
    painter.end();
    return test::jpegBytes(image);
}

// Gives the target the source's contents without using the disk space again; where linking fails,
// as it does across file systems, it falls back on a copy. Linked names share one file, so writing
// into one in place would change them all.
void hardLink(const QString& from, const QString& to)
{
    // Both link and QFile::copy refuse an existing target.
    QFile::remove(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0 && !QFile::copy(from, to))
        throw std::runtime_error("could not place " + to.toStdString());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + path.toStdString());
}

} // namespace

QString seededBookId(int n)
{
    return QString::number(1700000000000LL + n);
}

void usePrivateHome(const QString& dir)
{
    qputenv("HOME", dir.toUtf8());
    qputenv("XDG_DATA_HOME", (dir + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + "/.config").toUtf8());
    qputenv("XDG_CACHE_HOME", (dir + "/.cache").toUtf8());
    // A private runtime folder: the program's single-instance socket and the widget probe that a
    // benchmark driving the program by clicks asks where things are, which listens only there.
    const QString runtime = dir + QStringLiteral("/run");
    QDir().mkpath(runtime);
    // Owner only, as the XDG rules demand of a runtime folder.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
}

QCoro::Task<> seedLibrary(SeedOptions options)
{
    const QDir data(AppStoragePaths::resolveDataDirectory());
    data.mkpath(QStringLiteral("books"));
    data.mkpath(QStringLiteral("covers"));
    // Kept inside the data folder, so the sources normally share a file system with the links made
    // from them.
    const QString sources = data.filePath(QStringLiteral("seed-sources"));
    QDir().mkpath(sources);

    QStringList pictures;
    QString bookFile;
    if (options.files) {
        for (int i = 0; i < pictureCount; ++i) {
            pictures.append(sources + QStringLiteral("/cover-%1.jpg").arg(i));
            writeFile(pictures.last(), coverPicture(i));
        }
        bookFile = sources + QStringLiteral("/book.epub");
        if (!test::writeEpub(bookFile, QStringLiteral("样书"), QStringLiteral("佚名")))
            throw std::runtime_error("could not write the sample book");
    } else {
        // One cover path for every book that exists, so loading starts no cover repair.
        pictures.append(sources + QStringLiteral("/cover.jpg"));
        writeFile(pictures.last(), QByteArrayLiteral("jpg"));
    }

    QList<Book> books;
    books.reserve(options.books);
    for (int i = 0; i < options.books; ++i) {
        Book b;
        b.id = seededBookId(i);
        b.title = QStringLiteral("书名 %1").arg(i);
        b.author = QStringLiteral("作者 %1").arg(i % 300);
        b.filePath = data.filePath(QStringLiteral("books/%1.epub").arg(b.id));
        b.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000);
        if (options.files) {
            b.coverPath = data.filePath(QStringLiteral("covers/%1.jpg").arg(b.id));
            // The 16 pictures go round, so book 17 gets picture 1.
            hardLink(pictures[i % pictureCount], *b.coverPath);
            hardLink(bookFile, b.filePath);
        } else {
            b.coverPath = pictures.first();
        }
        b.lastCfi = QStringLiteral("epubcfi(/6/%1!/4/2/1:0)").arg(i % 40);
        b.lastPercentage = (i % 100) / 100.0;
        if (i % 3 == 0)
            b.lastReadAt = QDateTime::fromMSecsSinceEpoch(1710000000000LL + qint64(i) * 60000);
        for (int m = 0; m < 3; ++m)
            b.bookmarks.append(Bookmark { QString::number(1700000000000LL + m), QStringLiteral("epubcfi(/6/%1)").arg(m),
                QStringLiteral("第%1章").arg(m), m / 10.0, b.addedAt });
        books.append(b);
    }

    std::function<void(db::Connection&)> fill = [options](db::Connection& c) {
        auto* rng = QRandomGenerator::global();
        const int bookCount = options.books;
        const QString passage = QStringLiteral("这是一段被划下来的文字，长度和真实的书摘差不多，用来估计读取的开销。");
        for (int i = 0; i < options.highlights; ++i) {
            const qint64 created = options.firstHighlightMs + i * options.highlightStepMs;
            const QString id = QStringLiteral("hl-%1").arg(1700000000000LL + i);
            auto h = HighlightsCompanion::insert(QStringLiteral("第%1章").arg(i % 30), (i % 1000) / 1000.0, created,
                passage, QStringLiteral("epubcfi(/6/4!/4/%1,/1:0,/1:20)").arg(i), seededBookId(i % bookCount), id);
            h.type = QStringLiteral("marker");
            h.color = QStringLiteral("yellow");
            c.insert(h.toCompanion());
            // Notes and threads go in after the highlight whose id they carry.
            if (options.notesEvery > 0 && i % options.notesEvery == 0)
                c.insert(HighlightNotesCompanion::insert(QStringLiteral("一条想法 %1").arg(i), created + 500, id,
                    QStringLiteral("note-%1").arg(1700000000500LL + i))
                             .toCompanion());
            if (options.threadsEvery > 0 && i % options.threadsEvery == 0)
                c.insert(HighlightAiThreadsCompanion::insert(QStringLiteral("ait-%1").arg(i), id, created + 600,
                    QStringLiteral(
                        R"([{"role":"user","content":"这是什么意思","atMs":1},{"role":"assistant","content":"解释……","atMs":2}])"))
                             .toCompanion());
        }
        const QDate today = QDate::currentDate();
        for (int i = 0; i < options.sessions; ++i) {
            const QDate day = today.addDays(-qint64(rng->bounded(sessionDays)));
            // Starts fall between 8:00 and 19:59 local time and sessions last under 30 minutes, so
            // the latest end is 20:28:59 and a session stays within the day its key names.
            const qint64 start = QDateTime(day, QTime(8 + rng->bounded(12), rng->bounded(60))).toMSecsSinceEpoch();
            const qint64 seconds = rng->bounded(1800);
            const int book = rng->bounded(bookCount);
            // The index keeps ids apart when two sessions draw the same start minute.
            auto s = ReadingSessionsCompanion::insert(QStringLiteral("rs_%1_%2").arg(start * 1000).arg(i),
                seededBookId(book), QStringLiteral("书名 %1").arg(book), ReadingStatsRepository::_dateKey(day), start,
                start + seconds * 1000, seconds);
            s.pagesTurned = qint64(rng->bounded(40));
            c.insert(s.toCompanion());
        }
    };
    co_await sharedDatabase().transaction<void>(std::move(fill));

    // Reads back what the transaction stored, so it has to come after it; a book without
    // highlights gets an empty list.
    if (options.highlightsInRecords) {
        const HighlightsByBook grouped = co_await HighlightRepository::instance().loadAllGroupedByBook();
        for (Book& b : books)
            b.highlights = grouped.value(b.id);
    }
    // The closure copies the books here, so their highlights must be in place by now.
    std::function<QCoro::Task<>()> store = [books]() -> QCoro::Task<> {
        // An empty earlier state, in keeping with the empty folder this function expects.
        const BooksStorage::StoredBooks nothingStored;
        co_await BooksStorage::writeBooks(nothingStored, books);
    };
    co_await BooksStorage::instance().run<void>(store);
    // The migration of highlights from the books preference ran long ago in a real library.
    const QString done = QStringLiteral("1");
    co_await PreferenceStore::instance().setString(HighlightRepository::migratedFlagKey, done);
}

} // namespace veskly::bench
