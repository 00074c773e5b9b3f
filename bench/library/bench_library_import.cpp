// Imports 200 EPUBs and 50 PDFs into an empty library and compares the time to title, author and
// cover with the outside tools on the same files: calibre's reading of an EPUB (what `ebook-meta
// --get-cover` runs) timed inside one process as ours is, `ebook-meta` itself a process per file,
// and `pdftoppm -f 1 -l 1 -scale-to 480` for PDF. Then 100 of the EPUBs go into a large library,
// as a batch and one by one. The chapters are text with the character frequencies of real prose.
//
//   bench_library_import [epubs=200] [pdfs=50] [tool sample=all]
//
// Runs in a throw-away HOME, so the user's own library is never touched.

#include "reader/support/LibraryFixtures.h"
#include "LibrarySeed.h"
#include "platform/Clock.h"
#include "reader/core/pdf/PdfCjkFontManager.h"
#include "reader/data/BookRepository.h"
#include "reader/data/EpubMetadataParser.h"
#include "reader/data/PdfMetadataParser.h"
#include "support/EpubBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace veskly;
using namespace veskly::test;

namespace {

// Text with the character frequencies of real Chinese prose, roughly: a few thousand distinct
// characters, the common ones far more often (ranks drawn log-uniformly, as Zipf's law has it),
// with the usual punctuation, so the chapters compress and parse like a real novel's.
QString prose(QRandomGenerator& rng, int characters)
{
    static const double logRanks = std::log(6000.0);
    QString text;
    text.reserve(characters + 32);
    while (text.size() < characters) {
        const int len = 4 + int(rng.bounded(20));
        for (int i = 0; i < len; ++i) {
            const int rank = int(std::exp(rng.generateDouble() * logRanks)) - 1;
            text += QChar(char16_t(0x4E00 + (rank * 7919) % 20902));
        }
        const quint32 p = rng.bounded(12);
        text += p < 7 ? QStringLiteral("，")
            : p < 10  ? QStringLiteral("。")
            : p < 11  ? QStringLiteral("！")
                      : QStringLiteral("？");
    }
    return text;
}

QByteArray coverJpeg(QRandomGenerator& rng, const QString& title)
{
    QImage image(600, 900, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(rng.bounded(360)), 90, 200));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i)
        painter.fillRect(int(rng.bounded(600)), int(rng.bounded(900)), 40 + int(rng.bounded(120)),
            10 + int(rng.bounded(80)), QColor::fromHsv(int(rng.bounded(360)), 120, 160 + int(rng.bounded(90))));
    QFont font(QStringLiteral("Noto Serif CJK SC"));
    font.setPixelSize(64);
    painter.setFont(font);
    painter.drawText(QRect(40, 120, 520, 300), Qt::AlignCenter | Qt::TextWordWrap, title);
    painter.end();
    return jpegBytes(image);
}

// A novel-sized EPUB: 30 chapters of about 8,000 characters each and a 600 x 900 cover.
bool makeEpub(const QString& path, int n, QRandomGenerator& rng)
{
    const QString title = QStringLiteral("测试长篇第%1部").arg(n);
    QList<ZipEntry> entries { epubMimetypeEntry(),
        { QStringLiteral("META-INF/container.xml"), containerXml(QStringLiteral("OEBPS/content.opf")) } };
    QString items = QStringLiteral(
        "    <item id=\"cover\" properties=\"cover-image\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>\n");
    for (int c = 1; c <= 30; ++c) {
        items += QStringLiteral("    <item id=\"c%1\" href=\"text/c%1.xhtml\" media-type=\"application/xhtml+xml\"/>\n")
                     .arg(c);
        QString body;
        const QString chapter = prose(rng, 8000);
        for (qsizetype at = 0; at < chapter.size(); at += 400)
            body += QStringLiteral("<p>") + chapter.mid(at, 400) + QStringLiteral("</p>\n");
        entries.append({ QStringLiteral("OEBPS/text/c%1.xhtml").arg(c),
            (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html "
                            "xmlns=\"http://www.w3.org/1999/xhtml\"><body><h2>第%1章</h2>\n")
                    .arg(c)
                + body + QStringLiteral("</body></html>"))
                .toUtf8() });
    }
    entries.insert(
        2, { QStringLiteral("OEBPS/content.opf"), packageDocument(title, QStringLiteral("作者%1").arg(n), items) });
    entries.append({ QStringLiteral("OEBPS/images/cover.jpg"), coverJpeg(rng, title), true });
    return writeZip(path, entries);
}

// A report-sized PDF: 12 pages of text, a picture on the first.
bool makePdf(const QString& path, int n, QRandomGenerator& rng)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(11);
    painter.setFont(font);
    for (int page = 0; page < 12; ++page) {
        if (page > 0)
            writer.newPage();
        if (page == 0) {
            QImage picture(400, 260, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(int(rng.bounded(360)), 80, 200));
            painter.drawImage(QRect(60, 120, 470, 300), picture);
            QFont big = font;
            big.setPointSize(28);
            painter.setFont(big);
            painter.drawText(QRect(60, 40, 470, 60), Qt::AlignLeft, QStringLiteral("年度报告 %1").arg(n));
            painter.setFont(font);
        }
        painter.drawText(QRect(60, page == 0 ? 440 : 60, 470, page == 0 ? 340 : 720), Qt::TextWordWrap,
            prose(rng, page == 0 ? 500 : 1500));
    }
    return painter.end();
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double runTimed(const QString& program, const QStringList& args, bool* ok)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, args);
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return timer.nsecsElapsed() / 1e6;
}

// calibre's own reading of title, author and cover (what ebook-meta runs), over every file in one
// process: the milliseconds per file between the first and the last, the start left out. -1 when
// it cannot run.
double calibreInProcessMs(const QStringList& files, const QString& coverDir)
{
    QString list;
    for (const QString& f : files)
        list += QLatin1Char('"') + f + QStringLiteral("\",");
    const QString code = QStringLiteral("import time\n"
                                        "from calibre.ebooks.metadata.meta import get_metadata\n"
                                        "files = [%1]\n"
                                        "t = time.perf_counter()\n"
                                        "for i, f in enumerate(files):\n"
                                        "    with open(f, 'rb') as s:\n"
                                        "        mi = get_metadata(s, 'epub')\n"
                                        "    if mi.cover_data and mi.cover_data[1]:\n"
                                        "        open('%2/c%d.jpg' % i, 'wb').write(mi.cover_data[1])\n"
                                        "print('PER_FILE_MS', (time.perf_counter() - t) * 1000 / len(files))\n")
                             .arg(list, coverDir);
    QProcess process;
    process.start(QStringLiteral("calibre-debug"), { QStringLiteral("-c"), code });
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("PER_FILE_MS"));
    return at < 0 ? -1 : out.mid(at + 12).trimmed().section(QLatin1Char('\n'), 0, 0).toDouble();
}

// The books of a large library (2,000 books, 50,000 highlights, 100,000 reading sessions) take in
// EPUBs through a batch import and one by one, as the shelf's imports do.
QCoro::Task<int> importIntoLargeLibrary(QStringList files)
{
    bench::SeedOptions options;
    options.files = true;
    co_await bench::seedLibrary(options);
    BookRepository repository;
    QList<BatchImportItem> items;
    for (const QString& path : files) {
        BatchImportItem item;
        item.displayName = QFileInfo(path).fileName();
        item.tempPath = path;
        items.append(item);
    }
    QElapsedTimer timer;
    timer.start();
    const BatchImportResult batch = co_await repository.importBooks(items);
    const double batchSeconds = timer.nsecsElapsed() / 1e9;

    // The same files one by one (the titles are on the shelf now; importBook does not check).
    timer.start();
    for (const QString& path : files) {
        QCoro::Task<Book> importing = repository.importBook(path);
        co_await std::move(importing);
    }
    const double singleSeconds = timer.nsecsElapsed() / 1e9;
    const QList<Book> shelf = co_await repository.loadShelfBooks();

    std::printf("\n== Imports into a library of 2,000 books, 50,000 highlights, 100,000 sessions ==\n");
    std::printf("batch of %lld EPUBs: %lld imported in %.2f s: %.1f books/s (target: 50 books/s)\n",
        static_cast<long long>(files.size()), static_cast<long long>(batch.imported.size()), batchSeconds,
        batch.imported.size() / batchSeconds);
    std::printf("one by one: %lld EPUBs in %.2f s: %.1f books/s (target: 50 books/s)%s; the shelf now holds "
                "%lld books\n",
        static_cast<long long>(files.size()), singleSeconds, files.size() / singleSeconds,
        files.size() / singleSeconds >= 50 ? "" : "  <-- under", static_cast<long long>(shelf.size()));
    co_return 0;
}

QCoro::Task<int> run(int epubCount, int pdfCount, int toolSample)
{
    QTemporaryDir work;
    QRandomGenerator rng(20240601);
    std::printf("generating %d EPUBs and %d PDFs...\n", epubCount, pdfCount);
    QStringList epubs, pdfs;
    qint64 epubBytes = 0, pdfBytes = 0;
    for (int i = 0; i < epubCount; ++i) {
        const QString path = work.filePath(QStringLiteral("novel-%1.epub").arg(i));
        if (!makeEpub(path, i, rng))
            co_return 1;
        epubBytes += QFileInfo(path).size();
        epubs.append(path);
    }
    for (int i = 0; i < pdfCount; ++i) {
        const QString path = work.filePath(QStringLiteral("report-%1.pdf").arg(i));
        if (!makePdf(path, i, rng))
            co_return 1;
        pdfBytes += QFileInfo(path).size();
        pdfs.append(path);
    }
    std::printf("files: EPUB average %.0f KB, PDF average %.0f KB (12 pages)\n",
        epubBytes / 1024.0 / qMax(1, epubCount), pdfBytes / 1024.0 / qMax(1, pdfCount));

    co_await PdfCjkFontManager::prepare(); // once per process, as in the program

    // Time to title + author + cover: the metadata step of an import (parse and cover written).
    QList<double> epubMeta, pdfMeta;
    QElapsedTimer timer;
    int n = 0;
    for (const QString& path : epubs) {
        timer.start();
        QCoro::Task<ExtractedBookInfo> extracting = BookRepository::_extractMetadata(QString::number(++n), path);
        const ExtractedBookInfo info = co_await std::move(extracting);
        epubMeta.append(timer.nsecsElapsed() / 1e6);
        if (!info.title || !info.author || !info.coverPath)
            std::printf("warning: incomplete metadata for %s\n", qPrintable(path));
    }
    for (const QString& path : pdfs) {
        timer.start();
        QCoro::Task<ExtractedBookInfo> extracting = BookRepository::_extractMetadata(QString::number(++n), path);
        const ExtractedBookInfo info = co_await std::move(extracting);
        pdfMeta.append(timer.nsecsElapsed() / 1e6);
        if (!info.coverPath)
            std::printf("warning: no cover for %s\n", qPrintable(path));
    }

    // Whole imports into an empty library: copy, metadata, store.
    BookRepository repository;
    QList<double> importMs;
    QElapsedTimer total;
    total.start();
    for (const QString& path : epubs + pdfs) {
        timer.start();
        QCoro::Task<Book> importing = repository.importBook(path);
        co_await std::move(importing);
        importMs.append(timer.nsecsElapsed() / 1e6);
    }
    const double totalSeconds = total.nsecsElapsed() / 1e9;
    const int books = int(epubs.size() + pdfs.size());
    const int stored = int((co_await repository.loadBooks()).size());

    std::printf("\n== Veskly import ==\n");
    std::printf(
        "imported %d books (%d stored) in %.2f s: %.1f books/s\n", books, stored, totalSeconds, books / totalSeconds);
    std::printf("median whole import per book: %.2f ms\n", median(importMs));
    std::printf("median time to title+author+cover: EPUB %.2f ms, PDF %.2f ms\n", median(epubMeta), median(pdfMeta));

    // The outside tools on the same files. ebook-meta takes one file per process, so its start comes
    // with every file; its own work is measured the way ours is, inside one process (calibre's
    // Python, the library ebook-meta calls) from the first file to the last, divided by the files.
    const QString coverDir = work.filePath(QStringLiteral("tool-covers"));
    QDir().mkpath(coverDir);
    const int epubSample = toolSample > 0 ? qMin(toolSample, int(epubs.size())) : int(epubs.size());
    const int pdfSample = toolSample > 0 ? qMin(toolSample, int(pdfs.size())) : int(pdfs.size());
    QList<double> ebookMeta, pdftoppm;
    bool ok = true;
    const bool haveEbookMeta = !QStandardPaths::findExecutable(QStringLiteral("ebook-meta")).isEmpty();
    double calibreWork = -1;
    if (haveEbookMeta) {
        for (int i = 0; i < epubSample; ++i) {
            bool good = false;
            ebookMeta.append(runTimed(QStringLiteral("ebook-meta"),
                { epubs[i], QStringLiteral("--get-cover=") + coverDir + QStringLiteral("/e%1.jpg").arg(i) }, &good));
            ok = ok && good;
        }
        calibreWork = calibreInProcessMs(epubs.mid(0, epubSample), coverDir);
    }
    for (int i = 0; i < pdfSample; ++i) {
        bool good = false;
        pdftoppm.append(runTimed(QStringLiteral("pdftoppm"),
            { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                QStringLiteral("-scale-to"), QStringLiteral("480"), QStringLiteral("-png"), pdfs[i],
                coverDir + QStringLiteral("/p%1").arg(i) },
            &good));
        ok = ok && good;
    }

    std::printf("\n== Outside tools on the same files ==\n");
    if (haveEbookMeta) {
        std::printf("ebook-meta --get-cover, a process per EPUB: median %.2f ms over %d files\n", median(ebookMeta),
            epubSample);
        std::printf("calibre's metadata and cover reading in one process: %.2f ms per EPUB\n", calibreWork);
    } else {
        std::printf("ebook-meta: not installed, skipped (bench/startup/install_peers.sh installs it)\n");
    }
    std::printf("pdftoppm -f 1 -l 1 -scale-to 480, a process per PDF: median %.2f ms over %d files\n", median(pdftoppm),
        pdfSample);
    if (!ok)
        std::printf("warning: some tool runs failed\n");

    std::printf("\n== Ratios (Veskly's time / the tool's; below 1 is faster) ==\n");
    if (haveEbookMeta && calibreWork > 0) {
        std::printf("EPUB title+author+cover, both in one process: %.2f× calibre's\n", median(epubMeta) / calibreWork);
        std::printf("EPUB whole import per book against ebook-meta's process per book: %.2f×\n",
            median(importMs) / median(ebookMeta));
    }
    std::printf(
        "PDF whole import per book against pdftoppm's process per book: %.2f×\n", median(importMs) / median(pdftoppm));

    const QStringList hundred = epubs.mid(0, 100);
    const int code = co_await importIntoLargeLibrary(hundred);
    co_return code;
}

} // namespace

int main(int argc, char** argv)
{
    // A private home: the benchmark must never write into the user's real library.
    static QTemporaryDir home;
    for (const char* var : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(var, home.path().toLocal8Bit() + "/" + var);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int epubs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pdfs = argc > 2 ? std::atoi(argv[2]) : 50;
    const int sample = argc > 3 ? std::atoi(argv[3]) : 0;
    return QCoro::waitFor(run(epubs, pdfs, sample));
}
