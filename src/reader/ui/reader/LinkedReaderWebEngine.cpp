#include "ReaderWebEngineAccess.h"

extern "C" const veskly::ReaderWebEngine* veskly_reader_web_engine();

namespace veskly {

// The side linked in, for everything but the program (whose App defines its own loader).
const ReaderWebEngine* loadReaderWebEngine(QString*)
{
    return veskly_reader_web_engine();
}

} // namespace veskly
