/*
 * Writes, reads, overwrites and removes entries through SecureStore and checks what a later read
 * returns. The service name is state shared by the test methods: it is set once before the first
 * of them, and the one that switches it puts it back. Every call is awaited before the next
 * starts, so a read sees the finished write.
 */
#include "support/TestSupport.h"

#include "platform/SecureStore.h"

#include <QTest>
#include <QUuid>

using veskly::SecureStore;
using veskly::test::await;

// Runs against the real Secret Service of a private, unlocked keyring.
class SecureStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A fresh UUID in the name keeps entries left by an earlier run from answering the reads
        // of this one.
        SecureStore::setServiceName(
            QStringLiteral("veskly-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

    void writeReadOverwriteRemove()
    {
        const QString key = QStringLiteral("account_token");
        // Non-ASCII text, spaces and quotes must come back unchanged.
        const QString secret = QStringLiteral("s3cr3t 令牌 \"with\" quotes");

        await(SecureStore::write(key, secret));
        QCOMPARE(await(SecureStore::read(key)), std::optional(secret));

        await(SecureStore::write(key, QStringLiteral("second")));
        QCOMPARE(await(SecureStore::read(key)), std::optional(QStringLiteral("second")));

        await(SecureStore::remove(key));
        QCOMPARE(await(SecureStore::read(key)), std::nullopt);
    }

    void missingKeyIsNothingAndRemovingItIsFine()
    {
        QCOMPARE(await(SecureStore::read(QStringLiteral("never-written"))), std::nullopt);
        // An exception out of await would fail the test, so this also checks that nothing is
        // thrown.
        await(SecureStore::remove(QStringLiteral("never-written")));
    }

    void keysAndServicesAreKeptApart()
    {
        await(SecureStore::write(QStringLiteral("a"), QStringLiteral("1")));
        await(SecureStore::write(QStringLiteral("b"), QStringLiteral("2")));
        QCOMPARE(await(SecureStore::read(QStringLiteral("a"))), std::optional(QStringLiteral("1")));

        const QString ours = SecureStore::serviceName();
        SecureStore::setServiceName(ours + QStringLiteral("-other"));
        QCOMPARE(await(SecureStore::read(QStringLiteral("a"))), std::nullopt);
        // Without this, the read of "b" would look under the other name and find nothing.
        SecureStore::setServiceName(ours);
        QCOMPARE(await(SecureStore::read(QStringLiteral("b"))), std::optional(QStringLiteral("2")));
    }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "SecureStoreTest.moc"
