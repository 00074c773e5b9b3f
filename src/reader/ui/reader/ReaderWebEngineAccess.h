#pragma once

#include <QString>

#include "reader/features/reader/ReaderWebEngine.h"

namespace veskly {

// The web engine side, loaded by the first call; none when it cannot be loaded (logged once under
// "Reader"; later calls do not try again).
const ReaderWebEngine* readerWebEngine();

// Whether pages given back are kept for the next book; applied now when the side is loaded, else
// once it is.
void setReaderWebPagesKept(bool keeping);

// A factory for the reading page that makes its bridge through readerWebEngine(); it throws, with
// a text for the reader, when the web engine side cannot be loaded.
ReaderBridgeFactory readerWebEngineBridgeFactory();

// How readerWebEngine() gets the side. Defined twice, and the link picks one: tests link the side
// in (LinkedReaderWebEngine.cpp, a member of reader_ui's archive taken only when nothing
// else defines this); App defines its own, which loads the library beside it
// (reader/ReaderWebEngineLibrary.cpp). Returns none with the reason in *error.
const ReaderWebEngine* loadReaderWebEngine(QString* error);

} // namespace veskly
