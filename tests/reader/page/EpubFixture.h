#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace veskly::test {

// A small EPUB 3 file: one chapter per title, each with `paragraphs` paragraphs of text.
QByteArray makeEpub(const QString &title, const QStringList &chapterTitles, int paragraphs);
// Writes bytes to path; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace veskly::test
