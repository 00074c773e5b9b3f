#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <optional>

namespace veskly {

// One file of an archive.
struct ZipEntry {
    QString name;
    QByteArray data;
    bool stored = false; // uncompressed
    // The entry holds `data` this many times over, streamed into the archive: a hostile entry of
    // hundreds of megabytes never sits in memory.
    qint64 repeat = 1;
};

struct ZipOptions {
    // Deflate level 1–9; 0 is libzip's default.
    int level = 0;
    // Every entry's time, for archives that must come out byte for byte the same.
    std::optional<time_t> fixedTime;
};

// The first entry of every EPUB: "mimetype", stored, as readers expect.
ZipEntry epubMimetypeEntry();

// Writes the entries in order; false on any failure (and no file is left half written by libzip).
bool writeZip(const QString& path, const QList<ZipEntry>& entries, const ZipOptions& options = {});
// The same archive as bytes; empty on failure.
QByteArray zipBytes(const QList<ZipEntry>& entries, const ZipOptions& options = {});

} // namespace veskly
