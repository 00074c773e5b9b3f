// Runs fuzz targets over their checked-in corpus, each file once: the regression test of every
// input a fuzzer found. Built with the program's own compiler, without libFuzzer.
//   fuzz_regression <target> <corpus folder>
// A file that crashes the target is named on stderr before the process ends.
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzTargets.h"

namespace {

// What runs now, for the crash handler: plain characters, written with write(2).
char g_running[4096];

void nameRunning(const char* target, const QString& file)
{
    const std::string text = std::string("fuzz regression: ") + target + " failed on " + file.toStdString() + "\n";
    std::snprintf(g_running, sizeof g_running, "%s", text.c_str());
}

void onCrash(int signal)
{
    const ssize_t written = write(STDERR_FILENO, g_running, std::strlen(g_running));
    (void)written;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A stack overflow is one of the faults looked for: the handler needs a stack of its own.
void handleCrashes()
{
    static std::vector<char> stack(1 << 16);
    stack_t alternate {};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
    struct sigaction action { };
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    for (int signal : { SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL })
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
        return 2;
    }
    const FuzzTarget* target = nullptr;
    for (const FuzzTarget& t : kFuzzTargets) {
        if (std::strcmp(t.name, argv[1]) == 0)
            target = &t;
    }
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    const QDir corpus(QString::fromLocal8Bit(argv[2]));
    const QStringList files = corpus.entryList(QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no corpus in %s\n", argv[2]);
        return 2;
    }
    handleCrashes();
    for (const QString& name : files) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        const QByteArray input = file.readAll();
        nameRunning(target->name, file.fileName());
        target->run(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
    }
    std::printf("%s: %lld inputs\n", target->name, static_cast<long long>(files.size()));
    return 0;
}
