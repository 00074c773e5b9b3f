/*
 * Runs one shared preparation that initialises the PDF layer on the worker and then records the
 * first installed font from a fixed list of paths. The result is kept in a variable that fontPath
 * reads without waiting, so callers that need it must await prepare first.
 */
#include "PdfCjkFontManager.h"

#include "PdfWorker.h"
#include "account/log/UnifiedLog.h"
#include "account/utils/SharedResult.h"

#include <QFileInfo>
#include <QPdfDocument>

namespace veskly {

namespace {

const QString kTag = QStringLiteral("PdfCjkFont");

std::optional<QString> g_fontPath;

QCoro::Task<std::optional<QString>> runPreparation()
{
    try {
        // Creating a document initialises the PDF library once for the process.
        auto initialise = [] { QPdfDocument probe; };
        co_await PdfWorker::instance().run(std::move(initialise));
        const QStringList candidates = PdfCjkFontManager::candidateFonts();
        const std::optional<QString> found = PdfCjkFontManager::findFont(candidates);
        g_fontPath = found;
        const QString shown = found ? *found : QStringLiteral("null");
        UnifiedLog::debug(kTag, QStringLiteral("prepared fallback font: ") + shown);
    } catch (...) {
        // The failure ends here: waiters get whatever g_fontPath holds, empty unless a font was
        // already recorded, and never see the exception.
        UnifiedLog::warn(kTag, QStringLiteral("prepare failed: ") + LogError::fromCurrentException().message);
    }
    std::optional<QString> result = g_fontPath; // a copy: GCC 12 moves out of a global named in co_return
    co_return result;
}

} // namespace

QCoro::Task<> PdfCjkFontManager::prepare()
{
    // Kept for the life of the process, so calls after the end get the stored result and a font
    // installed later is not noticed.
    static std::shared_ptr<SharedResult<std::optional<QString>>> preparation;
    if (!preparation)
        preparation = SharedResult<std::optional<QString>>::start(runPreparation());
    co_await SharedResult<std::optional<QString>>::result(preparation);
}

std::optional<QString> PdfCjkFontManager::fontPath()
{
    return g_fontPath;
}

QStringList PdfCjkFontManager::candidateFonts()
{
    return {
        QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"),
        QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
        QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"),
    };
}

std::optional<QString> PdfCjkFontManager::findFont(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        // Links are followed and a directory does not count. The first hit wins, so list order is
        // the preference.
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

} // namespace veskly
