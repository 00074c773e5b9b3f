// Builds a starter book from its source tree, or renders a cover.
//
//   starter_book_packer <epub source folder> <output.epub>
//   starter_book_packer --render-cover <cover.svg> <cover.jpg>
//
// The archive is reproducible: entries in sorted order with one fixed time, "mimetype" first and
// stored. The starter book's id is a hash of these bytes, so a rebuild must give the same file.

#include <QDir>
#include <QMap>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <ctime>

#include "ZipWriter.h"

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "starter_book_packer: %s\n", qPrintable(message));
    return 1;
}

int renderCover(const QString& svgPath, const QString& jpegPath)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid())
        return fail(QStringLiteral("cannot read ") + svgPath);
    QImage image(renderer.defaultSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter);
    painter.end();
    if (!image.save(jpegPath, "JPEG", 88))
        return fail(QStringLiteral("cannot write ") + jpegPath);
    return 0;
}

// Packs the book's own folder together with the folder of files every starter book carries (its
// style sheet); a name in both comes from the book's own folder.
int pack(const QStringList& sourceDirs, const QString& outputPath)
{
    QMap<QString, QString> files; // name in the book -> file on disk, sorted by name
    for (const QString& sourceDir : sourceDirs) {
        const QDir root(sourceDir);
        if (!root.exists())
            return fail(QStringLiteral("no folder ") + sourceDir);
        QDirIterator it(sourceDir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = root.relativeFilePath(path);
            if (name != QLatin1String("mimetype") && !files.contains(name))
                files.insert(name, path);
        }
    }

    QDir().mkpath(QFileInfo(outputPath).absolutePath());
    const QString temporary = outputPath + QStringLiteral(".part");
    QList<veskly::ZipEntry> entries { veskly::epubMimetypeEntry() };
    for (auto entry = files.cbegin(); entry != files.cend(); ++entry) {
        const QString& name = entry.key();
        QFile file(entry.value());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + entry.value());
        const bool isImage = name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".png"));
        entries.append({ name, file.readAll(), isImage });
    }
    veskly::ZipOptions options;
    options.level = 9;
    options.fixedTime = 1262304000; // 2010-01-01, any constant will do
    if (!veskly::writeZip(temporary, entries, options)) {
        QFile::remove(temporary);
        return fail(QStringLiteral("cannot write ") + outputPath);
    }
    QFile::remove(outputPath);
    if (!QFile::rename(temporary, outputPath))
        return fail(QStringLiteral("cannot move into place ") + outputPath);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--render-cover") == 0) {
        QGuiApplication app(argc, argv); // fonts need the GUI side
        return renderCover(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc != 3 && argc != 4)
        return fail(QStringLiteral("usage: starter_book_packer <source folder> <output.epub> [<shared folder>]"
                                   " | --render-cover <svg> <jpg>"));
    QStringList sources { QString::fromLocal8Bit(argv[1]) };
    if (argc == 4)
        sources.append(QString::fromLocal8Bit(argv[3]));
    return pack(sources, QString::fromLocal8Bit(argv[2]));
}
