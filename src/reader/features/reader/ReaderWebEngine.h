#pragma once

#include "ReaderWebViewBridge.h"

namespace veskly {

// The web engine's side of the EPUB reading page (reader/web: the kernel page's bridge, the page
// pool, the book scheme). The web engine's libraries are by far the largest the program uses; the
// program keeps this side in a library of its own, loaded once the shelf has been drawn, so that
// nothing of the engine is loaded, relocated or started before the first frame.
struct ReaderWebEngine {
    // Makes the bridge over a kernel page.
    ReaderBridgeFactory createBridge;
    // Readies the engine and a kernel page for the next book.
    void (*warmUp)() = nullptr;
    // Whether a page given back is kept for the next book.
    void (*setKeepingPages)(bool keeping) = nullptr;
};

// The library's one exported symbol: returns its web engine side.
using ReaderWebEngineEntry = const ReaderWebEngine* (*)();
inline constexpr const char* kReaderWebEngineEntrySymbol = "veskly_reader_web_engine";

} // namespace veskly
