#include "KernelPagePool.h"
#include "WebViewReaderBridge.h"
#include "reader/features/reader/ReaderWebEngine.h"

// The entry of the library that holds the web engine's side of the reading page. Tests link the
// same objects in and call it directly.
extern "C" __attribute__((visibility("default"))) const veskly::ReaderWebEngine* veskly_reader_web_engine()
{
    using namespace veskly;
    static const ReaderWebEngine engine {
        .createBridge = &WebViewReaderBridge::create,
        .warmUp = [] { KernelPagePool::instance().warmUp(); },
        .setKeepingPages = [](bool keeping) { KernelPagePool::instance().setKeepingPages(keeping); },
    };
    return &engine;
}
