#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace veskly {

// Line glyphs of the reading page that the shared icon set lacks, on the same 24-unit grid.
enum class ReaderGlyph {
    arrowBack,
    bookmark,
    bookmarkFilled,
    fullscreen,
    fullscreenExit,
    textFields,
    undo,
    cloudSync,
    share
};

QIcon readerGlyph(ReaderGlyph glyph, const QColor& color, int size = 24);

} // namespace veskly
