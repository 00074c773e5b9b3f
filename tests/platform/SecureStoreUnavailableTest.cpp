/*
 * Checks that SecureStore reports failure when it has no service to talk to: write, read and
 * remove must each throw SecureStoreError, and the secret may appear neither in the error text nor
 * in a file under the home directory. The first slot confirms that the bus is absent, because the
 * later checks mean nothing if a real service answers.
 */
#include "support/TestSupport.h"

#include "platform/SecureStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

using veskly::SecureStore;
using veskly::SecureStoreError;
using veskly::test::await;

// Run without any session bus, so no Secret Service can answer.
class SecureStoreUnavailableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The test runner names a bus socket that is not there, or none.
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        const QLatin1String unixPath("unix:path=");
        QVERIFY2(
            address.isEmpty() || (address.startsWith(unixPath) && !QFileInfo::exists(address.mid(unixPath.size()))),
            qPrintable(address));
    }

    void everyOperationFailsWithoutLeakingTheSecret()
    {
        const QString secret = QStringLiteral("do-not-store-me-4711");
        const QString key = QStringLiteral("token");
        // The coroutines reach key and secret through the closures' captures, so the closures must
        // outlive each await; this vector keeps them until the loop is over.
        const std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>> operations = {
            { "write", [&]() -> QCoro::Task<> { co_await SecureStore::write(key, secret); } },
            { "read", [&]() -> QCoro::Task<> { co_await SecureStore::read(key); } },
            { "remove", [&]() -> QCoro::Task<> { co_await SecureStore::remove(key); } },
        };
        for (const auto& [name, operation] : operations) {
            try {
                await(operation(), 20000);
                // Reached only when nothing was thrown. QFAIL returns from the test method, so the
                // remaining operations are not tried.
                QFAIL(qPrintable(QStringLiteral("%1 did not fail").arg(QLatin1String(name))));
            } catch (const SecureStoreError& error) {
                qInfo("%s: %s", name, error.what());
                QVERIFY2(!QString::fromUtf8(error.what()).contains(secret), error.what());
            }
        }

        // Nothing fell back to a file in the private home.
        QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be opened fails the test instead of being skipped, so a pass
            // means each listed file was searched.
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
        }
    }
};

QTEST_GUILESS_MAIN(SecureStoreUnavailableTest)
#include "SecureStoreUnavailableTest.moc"
