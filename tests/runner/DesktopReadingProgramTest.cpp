// The real program read with a mouse and a keyboard, as a desktop reader does: the wheel turns an
// EPUB page per notch however fast it spins, and a thought left with Esc comes back in the next
// dialog and is saved with Ctrl+Enter. Checked in what the program leaves behind (log, preferences,
// database).
#include <QTest>

#include "support/RealProgram.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;

class DesktopReadingProgramTest : public QObject {
    Q_OBJECT

    RealProgram app { QStringLiteral(VESKLY_BIN) };
    // The reading page on the screen, once the book is open.
    QRect m_page;

    qsizetype locationsSince(qsizetype from) const
    {
        const QList<Json> log = app.log();
        qsizetype n = 0;
        for (qsizetype i = from; i < log.size(); ++i)
            n += isMessage(log[i], QStringLiteral("location"));
        return n;
    }

    // Starts the program on its shelf with the starter books and opens 菜根谭 by a click on its
    // cover; waits until its locations are known, so no background report mixes with the turns.
    // They are worked out and saved at the first opening only; later ones read them back.
    bool openCaigentan()
    {
        const qsizetype from = app.log().size();
        if (app.startShown().isEmpty() || !waitUntil([&] { return app.books().size() == 2; }, 30000))
            return false;
        if (!openFromShelf(app, kCaigentan, 2, from, 60000)
            || !app.waitForLog([](const Json& e) { return isMessage(e, QStringLiteral("locationsSaved")); }, 0, 60000))
            return false;
        const std::optional<RealProgram::Place> page = app.waitForShown({ QStringLiteral("readerScreen") });
        if (!page)
            return false;
        m_page = page->rect;
        return true;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(app.storeReturningUser()); }
    void cleanup() { app.kill9(); }

    void wheelTurnsOnePagePerNotch()
    {
        QVERIFY2(openCaigentan(), "菜根谭 did not open");
        const QPoint page = m_page.center();
        app.moveTo(page);

        // One notch down: the next page.
        qsizetype from = app.log().size();
        app.wheel(1);
        QVERIFY2(app.waitForLog(isLocation, from, 20000), "no page turn after a wheel notch");
        const qint64 afterOne = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(waitUntil([&] { return ms(*app.bookTitled(kCaigentan), "lastReadAt") >= afterOne; }, 20000));
        QCOMPARE(locationsSince(from), 1);

        // Six notches spun within a fraction of a second: not six pages.
        from = app.log().size();
        const qint64 spun = QDateTime::currentMSecsSinceEpoch();
        app.wheel(6, 15);
        QVERIFY(waitUntil([&] { return ms(*app.bookTitled(kCaigentan), "lastReadAt") >= spun; }, 20000));
        QVERIFY2(
            locationsSince(from) >= 1 && locationsSince(from) <= 2, qPrintable(QString::number(locationsSince(from))));

        // A notch up goes back.
        from = app.log().size();
        app.wheel(-1);
        QVERIFY2(app.waitForLog(isLocation, from, 20000), "no page turn back after a notch up");
    }

    void thoughtLeftWithEscComesBack()
    {
        QVERIFY2(openCaigentan(), "菜根谭 did not open");
        const QString id = str(*app.bookTitled(kCaigentan), "id");
        // From high on the page to its middle: the page the book opens on may end a chapter, with
        // its text in its upper part only.
        const QPoint centre = m_page.center();
        const QPoint from(centre.x() - 120, m_page.top() + m_page.height() / 5);
        const QPoint to(centre.x() + 120, centre.y());

        const auto openThought = [&] {
            // Nothing over the page any more (a closing sheet's backdrop would take the press).
            if (!app.waitForClickable({ QStringLiteral("readerScreen") }))
                return false;
            const qsizetype mark = app.log().size();
            app.drag(from, to);
            if (!app.waitForLog([](const Json& e) { return isMessage(e, QStringLiteral("selection")); }, mark, 20000))
                return false;
            if (!app.click({ QStringLiteral("selectionBubbleMenu"), {}, QStringLiteral("写想法") }))
                return false;
            return app.waitForClickable({ QStringLiteral("noteInputField") }).has_value()
                && waitUntil([&] { return app.focusedName() == QLatin1String("noteInputField"); }, 20000);
        };

        QVERIFY2(openThought(), "the thought dialog did not open");
        const qsizetype typed = app.log().size();
        QVERIFY(app.typeInto(QStringLiteral("noteInputField"), QStringLiteral("kept through Esc")));
        app.key(QStringLiteral("Escape"));
        QVERIFY2(app.waitForLog(
                     [](const Json& e) {
                         return str(e, "tag") == QLatin1String("NoteInput") && str(e, "message") == "draft kept";
                     },
                     typed, 20000),
            "the typed thought was not kept");
        const QString notes = QStringLiteral("SELECT n.content FROM highlight_notes n JOIN highlights h ON "
                                             "n.highlight_id = h.id WHERE h.book_id = '%1'")
                                  .arg(id);
        QVERIFY(app.query(notes).isEmpty());
        QVERIFY(app.waitForGone({ QStringLiteral("noteInputSheet") }, 20000));

        // The same passage's thought again: the draft is back, Ctrl+Enter saves it as typed.
        const qsizetype again = app.log().size();
        QVERIFY2(openThought(), "the thought dialog did not open again");
        QVERIFY2(app.waitForLog(
                     [](const Json& e) {
                         return str(e, "tag") == QLatin1String("NoteInput") && str(e, "message") == "draft reopened";
                     },
                     again, 20000),
            "the draft did not come back");
        QVERIFY(waitUntil(
            [&] {
                const auto field = app.locate(QStringLiteral("noteInputField"));
                return field && field->text == QLatin1String("kept through Esc");
            },
            20000));
        app.key(QStringLiteral("ctrl+Return"));
        QVERIFY2(
            waitUntil([&] { return app.query(notes).value(0).value(0) == QLatin1String("kept through Esc"); }, 20000),
            "the thought was not saved");
    }
};

QTEST_MAIN(DesktopReadingProgramTest)
#include "DesktopReadingProgramTest.moc"
