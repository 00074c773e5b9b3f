#include <QtTest>

#include <sys/stat.h>

#include "account/services/FeedbackScreenshots.h"

using namespace veskly;

// Screenshots are read only from the files the user picked, within the size a report allows.
class FeedbackScreenshotsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pickedFiles_data();
    void pickedFiles();
    void onlyPlainFilesAreRead();
};

void FeedbackScreenshotsTest::pickedFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("name"); // empty: skipped
    QTest::addColumn<QString>("mime");

    QTest::newRow("png in capitals") << QStringLiteral("A.PNG") << qint64(10) << QStringLiteral("A.PNG")
                                     << QStringLiteral("image/png");
    QTest::newRow("webp") << QStringLiteral("b.webp") << qint64(10) << QStringLiteral("b.webp")
                          << QStringLiteral("image/webp");
    QTest::newRow("gif counts as jpeg") << QStringLiteral("c.gif") << qint64(10) << QStringLiteral("c.gif")
                                        << QStringLiteral("image/jpeg");
    QTest::newRow("no dot") << QStringLiteral("screenshot") << qint64(10) << QStringLiteral("screenshot.jpg")
                            << QStringLiteral("image/jpeg");
    QTest::newRow("at the limit") << QStringLiteral("full.jpg") << qint64(2097152) << QStringLiteral("full.jpg")
                                  << QStringLiteral("image/jpeg");
    QTest::newRow("one byte over") << QStringLiteral("big.png") << qint64(2097153) << QString() << QString();
}

void FeedbackScreenshotsTest::pickedFiles()
{
    QFETCH(QString, fileName);
    QFETCH(qint64, size);
    QFETCH(QString, name);
    QFETCH(QString, mime);
    QTemporaryDir dir;
    QFile f(dir.filePath(fileName));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'p'));
    f.close();

    const PickedImageOutcome outcome = FeedbackScreenshots::read(f.fileName());
    if (name.isEmpty()) {
        QVERIFY(!outcome.image);
        QCOMPARE(outcome.skipped, QStringLiteral("单张图片不能超过 2MB，已跳过 ") + fileName);
        return;
    }
    QVERIFY(outcome.image);
    QCOMPARE(outcome.image->name, name);
    QCOMPARE(outcome.image->mime, mime);
    QCOMPARE(outcome.image->bytes.size(), size);
}

void FeedbackScreenshotsTest::onlyPlainFilesAreRead()
{
    QTemporaryDir dir;
    // A pipe would block the page for ever; a folder or a missing file is no picture.
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : { fifo, dir.path(), dir.filePath(QStringLiteral("gone.png")) })
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, FeedbackScreenshots::read(path));
}

QTEST_GUILESS_MAIN(FeedbackScreenshotsTest)
#include "FeedbackScreenshotsTest.moc"
