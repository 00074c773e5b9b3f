#pragma once

// Shared by the fuzz targets: the input in the forms the parsers take, quiet logging, and checks
// that stop the run where a property fails (libFuzzer then keeps the input, the corpus replay
// names it).

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input as the program gets text: decoded from UTF-8, broken sequences replaced.
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// An input holding several parts, separated by lines of "----".
inline QList<QByteArray> parts(const QByteArray& input)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = input.indexOf("\n----\n", from);
        if (at < 0)
            break;
        out.append(input.mid(from, at - from));
        from = at + 6;
    }
    out.append(input.mid(from));
    return out;
}

[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// Sets the process up as the program's is, but quiet and with a clock that stands still (records
// without a time get "now", which must be the same for readers compared). Qt's own messages and
// the program's log lines would drown the fuzzer's output and slow it.
inline void setUp()
{
    static const bool done = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int argc = 1;
        static char name[] = "veskly-fuzz";
        static char* argv[] = { name, nullptr };
        new QCoreApplication(argc, argv); // lives as long as the process
        static veskly::FakeClock clock;
        veskly::Clock::setCurrent(&clock);
        return true;
    }();
    Q_UNUSED(done);
}

// Runs what other threads handed to the application's thread (log lines of work done on several
// threads), as the program's event loop would.
inline void settle()
{
    QCoreApplication::processEvents();
}

// Arrays nested this deep: far past any depth limit, deep enough to overflow a stack that recurses
// once per level. Built here since a file of it would be megabytes.
inline std::string deepNesting(int levels = 1000000)
{
    return std::string(size_t(levels), '[') + std::string(size_t(levels), ']');
}

// Runs once per process: inputs built by the target itself, besides the corpus.
template <typename Fn> void once(Fn fn)
{
    static const bool done = (fn(), true);
    Q_UNUSED(done);
}

} // namespace fuzz
