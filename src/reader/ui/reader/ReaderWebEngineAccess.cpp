/*
 * Loads the web engine side on first use and remembers the outcome, success or failure, in one
 * function-local static that the functions here share. A wish to keep pages that comes before the
 * load is stored there and handed over right after it.
 */
#include "ReaderWebEngineAccess.h"

#include <optional>

#include "account/log/UnifiedLog.h"

namespace veskly {

namespace {
struct LoadState {
    bool tried = false;
    const ReaderWebEngine* engine = nullptr;
    std::optional<bool> keepingPages;
};

LoadState& state()
{
    static LoadState loaded;
    return loaded;
}
} // namespace

const ReaderWebEngine* readerWebEngine()
{
    LoadState& s = state();
    if (s.tried)
        return s.engine;
    // Set before the load, so a failed attempt counts too and later calls return the null engine
    // without loading or logging again.
    s.tried = true;
    QString error;
    s.engine = loadReaderWebEngine(&error);
    if (!s.engine) {
        UnifiedLog::error(QStringLiteral("Reader"), QStringLiteral("web engine side not loaded: ") + error);
        return nullptr;
    }
    if (s.keepingPages)
        s.engine->setKeepingPages(*s.keepingPages);
    return s.engine;
}

void setReaderWebPagesKept(bool keeping)
{
    state().keepingPages = keeping;
    if (state().engine)
        state().engine->setKeepingPages(keeping);
}

ReaderBridgeFactory readerWebEngineBridgeFactory()
{
    return [](ReaderWebViewBridge::Callbacks callbacks, QString readerDir) {
        const ReaderWebEngine* engine = readerWebEngine();
        if (!engine)
            throw std::runtime_error("无法加载阅读组件");
        return engine->createBridge(std::move(callbacks), std::move(readerDir));
    };
}

} // namespace veskly
