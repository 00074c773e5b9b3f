/*
 * Checks how an app code becomes a cloud folder name: ASCII letters and digits stay, the first
 * letter is capitalised, Qx goes in front, and the WebDAV work folder is that name after a slash.
 * A code with nothing usable in it is refused with an ArgumentError.
 */
#include <QtTest>

#include "account/cloud/OrvellCloudPaths.h"
#include "account/utils/AccountErrors.h"

using namespace veskly;

class OrvellCloudPathsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folderNamesComeFromTheAppSlug_data()
    {
        QTest::addColumn<QString>("appCode");
        QTest::addColumn<QString>("folder");
        QTest::newRow("reader") << QStringLiteral("reader") << QStringLiteral("QxReader");
        // Blanks, hyphen and underscore drop out, leaving myapp2, which becomes Myapp2 and then
        // QxMyapp2.
        QTest::newRow("blanks and signs") << QStringLiteral(" my-app_2 ") << QStringLiteral("QxMyapp2");
        QTest::newRow("already capital") << QStringLiteral("Notes") << QStringLiteral("QxNotes");
        QTest::newRow("non-ASCII letters are dropped") << QStringLiteral("读书reader") << QStringLiteral("QxReader");
    }

    void folderNamesComeFromTheAppSlug()
    {
        QFETCH(QString, appCode);
        QFETCH(QString, folder);
        QCOMPARE(OrvellCloudPaths::appDirName(appCode), folder);
        QCOMPARE(OrvellCloudPaths::webdavWorkDir(appCode), QLatin1Char('/') + folder);
    }

    void slugWithoutLettersIsRefused()
    {
        // Three ways to end up with nothing: a null string, blanks alone, and characters that are
        // all dropped.
        for (const QString& code : { QString(), QStringLiteral("  "), QStringLiteral("读书-_") }) {
            try {
                OrvellCloudPaths::appDirName(code);
                QFAIL("an empty slug must be refused");
            } catch (const ArgumentError& e) {
                QCOMPARE(e.name(), QStringLiteral("appCode"));
                QCOMPARE(e.message(), QStringLiteral("App 短名不能为空"));
            }
        }
    }
};

QTEST_GUILESS_MAIN(OrvellCloudPathsTest)
#include "OrvellCloudPathsTest.moc"
