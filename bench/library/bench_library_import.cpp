// Imports 200 EPUBs and 50 PDFs into an empty library and compares the time to title, author and
// cover with two outside tools on the same files: `ebook-meta --get-cover` for EPUB and
// `pdftoppm -f 1 -l 1 -scale-to 480` for PDF, each tool's start-up timed apart and taken off.
// Then 100 of the EPUBs go into a large library, as a batch and one by one.
//
//   bench_library_import [epubs=200] [pdfs=50] [tool sample=all]
//
// Runs in a throw-away HOME, so the user's own library is never touched.

#include "LibraryFixtures.h"
#include "LibrarySeed.h"
#include "platform/Clock.h"
#include "reader/core/pdf/PdfCjkFontManager.h"
#include "reader/features/library/BookRepository.h"
#include "reader/features/library/EpubMetadataParser.h"
#include "reader/features/library/PdfMetadataParser.h"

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
#include <cstdio>

using namespace veskly;
using namespace veskly::test;

namespace {

const char* kWords[]
    = { "山", "水", "风", "月", "书", "灯", "夜", "雨", "心", "路", "人", "城", "花", "云", "梦", "远" };

QString prose(QRandomGenerator& rng, int characters)
{
    QString text;
    text.reserve(characters + 16);
    while (text.size() < characters) {
        const int len = 6 + int(rng.bounded(18));
        for (int i = 0; i < len; ++i)
            text += QString::fromUtf8(kWords[rng.bounded(16)]);
        text += rng.bounded(4) == 0 ? QStringLiteral("。") : QStringLiteral("，");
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
    QList<ZipEntry> entries { { QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true },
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
    for (const QString& path : files)
        QCoro::Task<Book> importing = repository.importBook(path);
    co_await std::move(importing);
    const double singleSeconds = timer.nsecsElapsed() / 1e9;
    const QList<Book> shelf = co_await repository.loadShelfBooks();

    std::printf("\n== Imports into a library of 2,000 books, 50,000 highlights, 100,000 sessions ==\n");
    std::printf("batch of %lld EPUBs: %lld imported in %.2f s: %.1f books/s (target: 50 books/s)\n",
        static_cast<long long>(files.size()), static_cast<long long>(batch.imported.size()), batchSeconds,
        batch.imported.size() / batchSeconds);
    std::printf("one by one: %lld EPUBs in %.2f s: %.1f books/s; the shelf now holds %lld books\n",
        static_cast<long long>(files.size()), singleSeconds, files.size() / singleSeconds,
        static_cast<long long>(shelf.size()));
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

    // The outside tools, one process per file as a shelf would run them.
    const QString coverDir = work.filePath(QStringLiteral("tool-covers"));
    QDir().mkpath(coverDir);
    const int epubSample = toolSample > 0 ? qMin(toolSample, int(epubs.size())) : int(epubs.size());
    const int pdfSample = toolSample > 0 ? qMin(toolSample, int(pdfs.size())) : int(pdfs.size());
    QList<double> ebookMeta, ebookMetaStart, pdftoppm, pdftoppmStart;
    bool ok = true;
    const bool haveEbookMeta = !QStandardPaths::findExecutable(QStringLiteral("ebook-meta")).isEmpty();
    // A new process per file carries the tool's own start; it is timed apart (the tool asked for
    // its version only) and taken off, so the figures compare work with work.
    for (int i = 0; i < 9; ++i) {
        bool good = false;
        if (haveEbookMeta)
            ebookMetaStart.append(runTimed(QStringLiteral("ebook-meta"), { QStringLiteral("--version") }, &good));
        pdftoppmStart.append(runTimed(QStringLiteral("pdftoppm"), { QStringLiteral("-v") }, &good));
    }
    if (haveEbookMeta) {
        for (int i = 0; i < epubSample; ++i) {
            bool good = false;
            ebookMeta.append(runTimed(QStringLiteral("ebook-meta"),
                { epubs[i], QStringLiteral("--get-cover=") + coverDir + QStringLiteral("/e%1.jpg").arg(i) }, &good));
            ok = ok && good;
        }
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

    const double ebookMetaWork = median(ebookMeta) - median(ebookMetaStart);
    const double pdftoppmWork = median(pdftoppm) - median(pdftoppmStart);
    std::printf("\n== Outside tools (same files; each tool's start timed apart and taken off) ==\n");
    if (haveEbookMeta)
        std::printf(
            "ebook-meta --get-cover: median %.2f ms per EPUB over %d files, start alone %.2f ms: work %.2f ms\n",
            median(ebookMeta), epubSample, median(ebookMetaStart), ebookMetaWork);
    else
        std::printf("ebook-meta: not installed, skipped (bench/startup/install_peers.sh installs it)\n");
    std::printf("pdftoppm -f 1 -l 1 -scale-to 480: median %.2f ms per PDF over %d files, start alone %.2f ms: work "
                "%.2f ms\n",
        median(pdftoppm), pdfSample, median(pdftoppmStart), pdftoppmWork);
    if (!ok)
        std::printf("warning: some tool runs failed\n");

    std::printf("\n== Ratios (tool's work / Veskly's time to title+author+cover) ==\n");
    if (haveEbookMeta)
        std::printf("EPUB: %.1fx ebook-meta's speed\n", ebookMetaWork / median(epubMeta));
    std::printf("PDF:  %.2fx pdftoppm's speed\n", pdftoppmWork / median(pdfMeta));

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
