#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veskly::test {

// Writes small EPUB 3 files for the kernel tests: chapters in spine order, a navigation document
// made from the chapter titles, and any extra files (pictures, style sheets).
class EpubBuilder {
public:
    explicit EpubBuilder(QString title = QStringLiteral("Test Book"));

    // `body` is the XHTML inside <body>; the file is "text/<file>".
    EpubBuilder& chapter(const QString& file, const QString& title, const QString& body, bool linear = true);
    // A chapter whose file holds exactly `bytes` (empty, not well-formed…), listed like any other.
    EpubBuilder& rawChapter(const QString& file, const QString& title, const QByteArray& bytes);
    // The navigation document's text, as written, in place of the made one.
    EpubBuilder& rawNavigation(const QByteArray& bytes);
    // Raw extra file below the package folder, e.g. "images/a.png".
    EpubBuilder& resource(const QString& path, const QByteArray& bytes, const QString& mediaType);
    EpubBuilder& styleSheet(const QString& css);
    // Compress chapters (true) or store them (false, for exact byte sizes in benchmarks).
    EpubBuilder& compress(bool on);

    // The finished file's bytes; empty on failure.
    QByteArray build() const;

    // Helpers for chapter bodies.
    static QString paragraphs(int count, const QString& text);

private:
    struct Chapter {
        QString file, title, body;
        bool linear;
        std::optional<QByteArray> raw;
    };
    struct Resource {
        QString path;
        QByteArray bytes;
        QString mediaType;
    };
    QString m_title;
    QString m_css;
    QList<Chapter> m_chapters;
    QList<Resource> m_resources;
    bool m_compress = true;
    std::optional<QByteArray> m_nav;
};

} // namespace veskly::test
