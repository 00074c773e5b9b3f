/*
 * Writes zip archives through libzip, to a file or, by way of a temporary file, to a byte array.
 * An entry repeated once is handed over as a plain buffer; other counts go through a callback that
 * produces the bytes on demand, so a huge entry needs only one chunk in memory. Adding entries
 * merely registers them: contents are read and compressed when the archive is closed.
 */
#include "ZipWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <zip.h>

namespace veskly {

namespace {

// A libzip source giving `data` `repeat` times over.
struct RepeatedSource {
    QByteArray data;
    qint64 repeat;
    qint64 offset = 0;

    zip_uint64_t size() const { return zip_uint64_t(data.size()) * zip_uint64_t(repeat); }

    static zip_int64_t callback(void* state, void* out, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<RepeatedSource*>(state);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // Each open starts again from the first byte, so the source can be read more than
            // once.
            self->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* target = static_cast<char*>(out);
            const qint64 chunk = self->data.size();
            zip_uint64_t written = 0;
            // With 5 bytes repeated 3 times the size is 15. A read of 8 copies 5 and then 3; the
            // next read of 8 resumes at 8 % 5 = 3, copies 2 and then 5, and returns 7. After that
            // a read returns 0, the end. The test on chunk keeps empty data from dividing by zero.
            while (written < length && zip_uint64_t(self->offset) < self->size() && chunk > 0) {
                const qint64 at = self->offset % chunk;
                const zip_uint64_t n = std::min<zip_uint64_t>(length - written, zip_uint64_t(chunk - at));
                memcpy(target + written, self->data.constData() + at, n);
                written += n;
                self->offset += qint64(n);
            }
            return zip_int64_t(written);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(out);
            zip_stat_init(st);
            st->size = self->size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return 2 * sizeof(int);
        case ZIP_SOURCE_FREE:
            // The source owns the state that writeZip() allocates, and libzip sends this command
            // when it drops the source.
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            return -1;
        }
    }
};

} // namespace

ZipEntry epubMimetypeEntry()
{
    // The EPUB container format wants this entry first and uncompressed; writeZip() keeps the
    // list's order, so it belongs at the head of the list.
    return { QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip"), true };
}

bool writeZip(const QString& path, const QList<ZipEntry>& entries, const ZipOptions& options)
{
    QFile::remove(path);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipEntry& entry : entries) {
        // libzip reads the buffer at zip_close(); the entries outlive that call.
        zip_source_t* source = entry.repeat == 1
            ? zip_source_buffer(zip, entry.data.constData(), zip_uint64_t(entry.data.size()), 0)
            : zip_source_function(zip, &RepeatedSource::callback, new RepeatedSource { entry.data, entry.repeat });
        if (!source) {
            zip_discard(zip);
            return false;
        }
        const zip_int64_t index = zip_file_add(zip, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // Ownership of the source passes to the archive only when the add succeeds, so after a
            // failure it is freed here.
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        zip_set_file_compression(zip, zip_uint64_t(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
            entry.stored ? 0 : zip_uint32_t(options.level));
        if (options.fixedTime)
            zip_file_set_mtime(zip, zip_uint64_t(index), *options.fixedTime, 0);
    }
    // Errors in reading the entries or writing the file show up only here. For an empty list
    // libzip writes no file.
    if (zip_close(zip) != 0) {
        zip_discard(zip); // a failed close leaves the handle open
        return false;
    }
    return true;
}

QByteArray zipBytes(const QList<ZipEntry>& entries, const ZipOptions& options)
{
    // The folder and the archive in it vanish on return, after the bytes have been read. An empty
    // result means failure.
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    if (!writeZip(path, entries, options))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace veskly
