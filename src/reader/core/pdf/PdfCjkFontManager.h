#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace veskly {

// Makes sure PDF pages whose CJK fonts are not embedded can be drawn. The PDF library inside QtPdf
// looks up system fonts on its own on this platform, so the preparation only initialises the PDF
// layer and checks which installed CJK font will serve; it copies nothing and never fails.
class PdfCjkFontManager {
public:
    // The one shared preparation: the first call starts it, every later call waits for the same run.
    static QCoro::Task<> prepare();

    // The font found by the preparation; none before it finished or when no CJK font is installed.
    static std::optional<QString> fontPath();

    // The installed CJK fonts looked for, in order of preference.
    static QStringList candidateFonts();
    // The first candidate that exists as a file.
    static std::optional<QString> findFont(const QStringList& candidates);
};

} // namespace veskly
