// Seeds the library of the real program for the HOME and XDG folders it is started with, and
// stores what the program asks only at a first start (consent, the changelog shown), so a start
// goes straight to the shelf.
//   seed_library <books> <highlights> <sessions> [--filled-records] [--resume <epub>]
// --resume imports the EPUB and leaves it as the book being read, so the next start opens in it.
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include <qcoro/qcorotask.h>

#include "LibrarySeed.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/services/ChangelogService.h"
#include "platform/Clock.h"
#include "platform/PackageInfo.h"
#include "platform/PreferenceStore.h"
#include "reader/data/BookRepository.h"
#include "reader/ui/ReaderStartup.h"

using namespace veskly;

namespace {

QCoro::Task<int> run(bench::SeedOptions options, QString resume)
{
    co_await bench::seedLibrary(options);
    if (!resume.isEmpty()) {
        BookRepository books;
        const Book book = co_await books.importBook(resume);
        co_await books.setActiveReadingBookId(book.id);
    }
    const int build = PackageInfo::buildNumber().toInt();
    const OrvellAccountConfig config = buildReaderAccountConfig(PackageInfo::version(), build > 0 ? build : 1);
    const QString consentKey = OrvellAccount::consentFlagKey(config);
    co_await PreferenceStore::instance().setBool(consentKey, true);
    const QString changelogKey = QString::fromLatin1(ChangelogService::shownBuildKey);
    co_await PreferenceStore::instance().setInt(changelogKey, config.requestVersion);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: seed_library <books> <highlights> <sessions> [--filled-records]\n");
        return 2;
    }
    nameSystemTimeZoneWhenUnset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("veskly")); // the program's own folders
    bench::SeedOptions options;
    options.books = std::atoi(argv[1]);
    options.highlights = std::atoi(argv[2]);
    options.sessions = std::atoi(argv[3]);
    QString resume;
    for (int i = 4; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--filled-records")
            options.highlightsInRecords = true;
        else if (QByteArray(argv[i]) == "--resume" && i + 1 < argc)
            resume = QString::fromLocal8Bit(argv[++i]);
    }
    options.files = true;
    return QCoro::waitFor(run(options, resume));
}
