/*
 * Builds a synthetic library in this process's data folder. Books go as one JSON array into a
 * single preference, while highlights with their notes and AI threads go into the database, and a
 * shared id formula ties the two together. Row contents follow from the index and the plan, so
 * equal plans give equal rows. The environment has to point at the private folder before the
 * seeding resolves the data folder.
 */
#include "BenchLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <functional>

#include "platform/PreferenceStore.h"
#include "reader/core/AppDatabase.h"
#include "reader/core/AppStoragePaths.h"
#include "reader/features/library/Book.h"
#include "reader/features/library/BooksStorage.h"
#include "reader/features/library/HighlightRows.h"

namespace veskly::bench {

// Book 5 gets 1700000000005; the highlights use the same formula to name their book.
QString bookId(int i)
{
    return QString::number(1700000000000LL + i);
}

void usePrivateHome(const QString& dir)
{
    qputenv("HOME", dir.toUtf8());
    qputenv("XDG_DATA_HOME", (dir + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + "/.config").toUtf8());
}

QCoro::Task<> seedLibrary(LibraryPlan plan)
{
    const QString dataDir = AppStoragePaths::resolveDataDirectory();
    // One real cover for every book, so loading starts no cover repair.
    const QString cover = QDir(dataDir).filePath(QStringLiteral("cover.jpg"));
    QFile coverFile(cover);
    coverFile.open(QIODevice::WriteOnly);
    coverFile.write("jpg");
    coverFile.close();

    Json list = Json::array();
    for (int i = 0; i < plan.books; ++i) {
        Book b;
        b.id = bookId(i);
        b.title = QStringLiteral("书名 %1").arg(i);
        b.author = QStringLiteral("作者 %1").arg(i % 300);
        b.filePath = QDir(dataDir).filePath(QStringLiteral("books/%1.epub").arg(b.id));
        b.addedAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL + qint64(i) * 1000);
        b.coverPath = cover;
        b.lastCfi = QStringLiteral("epubcfi(/6/%1!/4/2/1:0)").arg(i % 40);
        b.lastPercentage = (i % 100) / 100.0;
        // Books 0, 3, 6 and so on count as opened, 667 of 2,000; the others keep lastReadAt unset.
        if (i % 3 == 0)
            b.lastReadAt = QDateTime::fromMSecsSinceEpoch(1710000000000LL + qint64(i) * 60000);
        for (int m = 0; m < 3; ++m)
            b.bookmarks.append(Bookmark { QString::number(1700000000000LL + m), QStringLiteral("epubcfi(/6/%1)").arg(m),
                QStringLiteral("第%1章").arg(m), m / 10.0, b.addedAt });
        list.push_back(b.toJson());
    }
    co_await PreferenceStore::instance().setString(BooksStorage::prefsKey, QString::fromStdString(list.dump()));

    std::function<void(db::Connection&)> fill = [plan](db::Connection& c) {
        const QString passage = QStringLiteral("这是一段被划下来的文字，长度和真实的书摘差不多，用来估计读取的开销。");
        for (int i = 0; i < plan.highlights; ++i) {
            const qint64 created = plan.newestHighlightMs + i * plan.highlightStepMs;
            const QString id = QStringLiteral("hl-%1").arg(1700000000000LL + i);
            // The remainder deals highlights out to the books in turn, 25 each for 50,000 over
            // 2,000, and needs at least one book.
            auto h = HighlightsCompanion::insert(QStringLiteral("第%1章").arg(i % 30), (i % 1000) / 1000.0, created,
                passage, QStringLiteral("epubcfi(/6/4!/4/%1,/1:0,/1:20)").arg(i), bookId(i % plan.books), id);
            h.type = QStringLiteral("marker");
            h.color = QStringLiteral("yellow");
            c.insert(h.toCompanion());
            // The test for a positive value comes first: it makes 0 mean none and keeps the
            // remainder from dividing by zero.
            if (plan.notesEvery > 0 && i % plan.notesEvery == 0)
                c.insert(HighlightNotesCompanion::insert(QStringLiteral("一条想法 %1").arg(i), created + 500, id,
                    QStringLiteral("note-%1").arg(1700000000500LL + i))
                             .toCompanion());
            if (plan.threadsEvery > 0 && i % plan.threadsEvery == 0)
                c.insert(HighlightAiThreadsCompanion::insert(QStringLiteral("ait-%1").arg(i), id, created + 600,
                    QStringLiteral(
                        R"([{"role":"user","content":"这是什么意思","atMs":1},{"role":"assistant","content":"解释……","atMs":2}])"))
                             .toCompanion());
        }
    };
    // One transaction for all rows, so there is no commit per row and a failure leaves none of
    // them behind.
    co_await sharedDatabase().transaction<void>(std::move(fill));
}

} // namespace veskly::bench
