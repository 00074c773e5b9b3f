/*
 * Checks how quote card images reach the disk: temporary copies for sharing, saved copies at a
 * chosen path, and the clearing of old temporary ones. Most tests pass a QTemporaryDir of their
 * own as the folder, while the one on the private folder leaves that argument out and so exercises
 * the default. The moment is a parameter of the calls, so names and ages follow from kNow and no
 * clock has to be faked. Contents are read back from disk, and failures are expected as
 * QuoteCardError.
 */
#include "platform/AppPaths.h"
#include "reader/features/reader/quote/QuoteCardFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace veskly;

namespace {

constexpr qint64 kNow = 1741182000000; // 2025-03-05 13:40 UTC
constexpr qint64 kHour = 60 * 60 * 1000;

// Gives empty bytes when the file can't be opened, so a missing file shows up as a failed
// comparison with the expected content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A QVERIFY that fails in here records the failure but leaves only this helper; the calling test
// goes on.
void writeAged(const QString& path, qint64 modifiedMs)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    QVERIFY(f.flush()); // a later flush would stamp the file again
    QVERIFY(f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime));
}

} // namespace

class QuoteCardFilesTest : public QObject {
    Q_OBJECT

    QLocalServer m_runner;

private Q_SLOTS:
    void initTestCase()
    {
        // A socket left at the name older runs used in the shared temporary folder stands in no
        // one's way.
        QVERIFY(m_runner.listen(QStringLiteral("veskly-") + QString::number(::getuid())));
    }

    void temporaryCardsGoToThePrivateFolder()
    {
        // The run's own folder in the shared temporary folder (a later start removes it with the
        // cards in it).
        const QFileInfo folder(AppPaths::temporaryDir());
        QCOMPARE(folder.absolutePath(),
            QFileInfo(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).absoluteFilePath());
        // The dot sets the folder apart from the socket of initTestCase, whose name ends right
        // after the user id.
        QVERIFY2(
            folder.fileName().startsWith(QStringLiteral("veskly-") + QString::number(::getuid()) + QLatin1Char('.')),
            qPrintable(folder.fileName()));
        const QString path = QuoteCardFiles::writeTemporary("png bytes", kNow);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vesklyapp_quote_1741182000000.png"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(AppPaths::temporaryDir()).absoluteFilePath());
        QVERIFY(path != QDir(QDir::tempPath()).filePath(QFileInfo(path).fileName()));
        struct stat st { };
        // lstat looks at the entry itself, so a link standing in for the folder would not pass
        // with the mode of its target. The mask drops the file type bits and leaves the
        // permissions, here the owner's alone.
        QCOMPARE(::lstat(QFile::encodeName(AppPaths::temporaryDir()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(readAll(path), QByteArray("png bytes"));
        QFile::remove(path);
    }

    // Follows the naming when names are taken: the plain name holds a file and _1 holds a link, so
    // the card lands in _2.
    void anExistingNameIsNeverWrittenThrough()
    {
        QTemporaryDir dir;
        const QString taken = dir.filePath(QStringLiteral("vesklyapp_quote_%1.png").arg(kNow));
        QFile other(taken);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
        other.close();
        // A link planted under the next name must not lead the write elsewhere.
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("vesklyapp_quote_%1_1.png").arg(kNow))));

        const QString path = QuoteCardFiles::writeTemporary("card", kNow, dir.path());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vesklyapp_quote_%1_2.png").arg(kNow));
        QCOMPARE(readAll(path), QByteArray("card"));
        QCOMPARE(readAll(taken), QByteArray("someone else's"));
        // The link dangles, so a check that follows links would take _1 for free, and a write
        // through it would create victim.txt.
        QVERIFY(!QFileInfo::exists(victim));
    }

    void unwritableFolderIsAnError()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone"));
        QVERIFY_THROWS_EXCEPTION(QuoteCardError, QuoteCardFiles::writeTemporary("card", kNow, missing));
    }

    // Age comes from the modification time, not from the number in the name: read as a time, 3
    // would be as old as 1, yet that file stays. The limit itself is still allowed: 25 hours goes,
    // exactly 24 hours stays, hence a count of 1.
    void cardsOlderThanADayAreRemoved()
    {
        QTemporaryDir dir;
        const QString old = dir.filePath(QStringLiteral("vesklyapp_quote_1.png"));
        const QString dayOld = dir.filePath(QStringLiteral("vesklyapp_quote_2.png"));
        const QString fresh = dir.filePath(QStringLiteral("vesklyapp_quote_3.png"));
        const QString export_ = dir.filePath(QStringLiteral("Veskly划线导出.md"));
        writeAged(old, kNow - 25 * kHour);
        writeAged(dayOld, kNow - 24 * kHour);
        writeAged(fresh, kNow - kHour);
        writeAged(export_, kNow - 48 * kHour);

        QCOMPARE(QuoteCardFiles::removeStale(kNow, QuoteCardFiles::kMaxAgeMs, dir.path()), 1);
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFileInfo::exists(dayOld));
        QVERIFY(QFileInfo::exists(fresh));
        QVERIFY(QFileInfo::exists(export_)); // only card images are ours to clear
    }

    void savedCopiesAreWrittenWhole()
    {
        QCOMPARE(QuoteCardFiles::proposedSaveName(kNow), QStringLiteral("书摘_1741182000000.png"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("书摘.png"));
        QuoteCardFiles::writeTo(target, "first, longer content");
        // Shorter than the first on purpose: written over it without truncation, the file would
        // read "second longer content".
        QuoteCardFiles::writeTo(target, "second");
        QCOMPARE(readAll(target), QByteArray("second"));
        QVERIFY_THROWS_EXCEPTION(
            QuoteCardError, QuoteCardFiles::writeTo(dir.filePath(QStringLiteral("no/such/folder.png")), "x"));
    }
};

QTEST_MAIN(QuoteCardFilesTest)
#include "QuoteCardFilesTest.moc"
