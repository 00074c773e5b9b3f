/*
 * Checks three pieces of the account pages without a server. The avatar test changes a stored path
 * and the file behind it in turn, and looks at what existing and new avatars show. The other two
 * are table-driven: Qt Test runs each once per row of its matching _data() function. The date test
 * also switches the time zone of the whole process.
 */
#include <QtTest>

#include <QImage>
#include <QTemporaryDir>

#include "AccountUiSupport.h"
#include "account/services/AvatarStore.h"
#include "account/ui/AccountInfoScreen.h"
#include "account/ui/OrvellAvatar.h"
#include "platform/PreferenceStore.h"

using namespace veskly;

// The small pieces of the account pages: the avatar and its stored picture, the initial, the date.
class AccountPiecesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void avatarShowsAStoredPictureElseTheInitial();
    void initial_data();
    void initial();
    void registrationDate_data();
    void registrationDate();
};

void AccountPiecesTest::avatarShowsAStoredPictureElseTheInitial()
{
    QTemporaryDir dir;
    const QString key = AvatarStore::pathKey(QStringLiteral("1023"));
    QCOMPARE(key, QStringLiteral("orvell_account_avatar_path_1023"));
    // Clears what an earlier run may have left, so that the first avatar starts without a picture.
    test::await(PreferenceStore::instance().remove(key));

    OrvellAvatar avatar(QStringLiteral("1023"), 27, QStringLiteral("R"), Qt::white, QColor(255, 255, 255, 46));
    // The second argument is a radius: 27 gives a square of 54.
    QCOMPARE(avatar.size(), QSize(54, 54));
    QVERIFY(!avatar.showsPicture());
    QCOMPARE(avatar.initial(), QStringLiteral("R"));

    // A picture stored under the key shows once the counter moves.
    const QString picture = dir.filePath(QStringLiteral("me.png"));
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(picture));
    // The path must be stored before the counter moves, since the bump is what makes the existing
    // avatar look again.
    test::await(PreferenceStore::instance().setString(key, picture));
    AvatarStore::version().bump();
    QVERIFY(avatar.showsPicture());
    QCOMPARE(avatar.picturePath(), picture);
    // A new avatar view reads it at once.
    OrvellAvatar another(QStringLiteral("1023"), 20, QStringLiteral("R"), Qt::white, Qt::gray);
    QVERIFY(another.showsPicture());

    // A stored path whose file is gone, or is no picture, shows the letter disc.
    QFile::remove(picture);
    QFile junk(picture);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    OrvellAvatar broken(QStringLiteral("1023"), 20, QStringLiteral("R"), Qt::white, Qt::gray);
    QVERIFY(!broken.showsPicture());
    QFile::remove(picture);
    OrvellAvatar missing(QStringLiteral("1023"), 20, QStringLiteral("R"), Qt::white, Qt::gray);
    QVERIFY(!missing.showsPicture());
    test::await(PreferenceStore::instance().remove(key));
}

void AccountPiecesTest::initial_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("initial");
    // The lower-case "reader" and "amy" also prove that the letter is raised to a capital.
    QTest::newRow("nickname first") << "reader"
                                    << "x@example.com"
                                    << "R";
    QTest::newRow("e-mail when no nickname") << ""
                                             << "amy@example.com"
                                             << "A";
    QTest::newRow("a Chinese nickname") << "夜读人"
                                        << ""
                                        << "夜";
    // With neither name nor address, a fixed "O" keeps the disc from being blank.
    QTest::newRow("neither") << ""
                             << ""
                             << "O";
}

void AccountPiecesTest::initial()
{
    QFETCH(QString, nickname);
    QFETCH(QString, email);
    QFETCH(QString, initial);
    AccountSession session;
    session.nickname = nickname;
    session.email = email;
    QCOMPARE(AccountInfoScreen::initialOf(session), initial);
}

void AccountPiecesTest::registrationDate_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("createdAt");
    QTest::addColumn<QString>("shown");
    const qint64 noonUtc = 1767268800000; // 2026-01-01 12:00 UTC
    // Both -1 and 0 count as no date, so a missing time is not shown as a day in 1970.
    QTest::newRow("absent") << QByteArray("UTC") << qint64(-1) << "-";
    QTest::newRow("zero") << QByteArray("UTC") << qint64(0) << "-";
    // Noon UTC is 04:00 at UTC-8 and 20:00 at UTC+8, both still January 1; at UTC+14 it is 02:00
    // on January 2.
    QTest::newRow("noon, UTC-8") << QByteArray("America/Los_Angeles") << noonUtc << "2026-01-01";
    QTest::newRow("noon, UTC+8") << QByteArray("Asia/Shanghai") << noonUtc << "2026-01-01";
    QTest::newRow("the local date: noon UTC is the next morning at UTC+14")
        << QByteArray("Pacific/Kiritimati") << noonUtc << "2026-01-02";
}

void AccountPiecesTest::registrationDate()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, createdAt);
    QFETCH(QString, shown);
    // TZ belongs to the whole process, so the old value is kept to be put back after the
    // comparison.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    // Makes the C library read TZ again; otherwise a row could be formatted in the zone of the row
    // before.
    tzset();
    QCOMPARE(AccountInfoScreen::formatDate(createdAt), shown);
    qputenv("TZ", previous);
    tzset();
}

QTEST_MAIN(AccountPiecesTest)
#include "AccountPiecesTest.moc"
