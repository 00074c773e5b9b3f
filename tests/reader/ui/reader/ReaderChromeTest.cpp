/*
 * Drives ReaderChrome on a plain host widget and checks what its bars show, what they report and
 * where they stand. A test builds a Fixture, hands it inputs through setInputs(), looks controls
 * up by object name, clicks them and then reads what the callbacks recorded. The fixture records a
 * reported change without feeding it back, so the chrome goes on working from the options it was
 * last given. The tests on position tell two moments apart: right after setInputs(), before the
 * event loop has run, and later, once a slide has ended.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "reader/ui/reader/ReaderChrome.h"
#include "reader/ui/reader/ReaderPageOverlay.h"

using namespace veskly;

// QTest runs the private slots as tests; a slot ending in _data fills the rows its namesake is run
// with, one run per row.
class ReaderChromeTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // The chrome is built on this widget and find() searches below it, so a control has to sit
        // somewhere in this widget's tree to be found.
        QWidget host;
        QList<ReaderOptions> changes;
        int background = 0;
        int typography = 0;
        ReaderChrome* chrome;
        // The callbacks capture this, so a Fixture has to stay where it was built; the tests keep
        // it as a local variable. The host is shown here because isVisible() is false for a child
        // of a hidden window.
        Fixture()
        {
            host.resize(900, 700);
            ReaderChromeCallbacks cb;
            // Reports are appended in order, so a test can match changes[i] to its i-th click.
            cb.optionsChanged = [this](const ReaderOptions& o) { changes << o; };
            cb.background = [this] { ++background; };
            cb.typography = [this] { ++typography; };
            chrome = new ReaderChrome(&host, cb);
            host.show();
        }
        // Builds the inputs afresh on each call, so nothing carries over from an earlier one. A
        // chapter left out is passed on as nullopt, which is not the same as an empty title.
        void show(const ReaderOptions& o, ReaderBottomPanelMode panel, std::optional<QString> chapter = std::nullopt)
        {
            ReaderChromeInputs in;
            in.visible = true;
            in.options = o;
            in.bookTitle = QStringLiteral("菜根谭");
            in.chapterTitle = chapter;
            in.bottomPanel = panel;
            chrome->setInputs(in);
        }
        template <typename T> T* find(const QString& name) { return host.findChild<T*>(name); }
    };

private slots:
    void fontSizeStepsWithinItsLimits_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("downEnabled");
        QTest::addColumn<bool>("upEnabled");
        QTest::newRow("smallest") << 14.0 << "14" << false << true;
        QTest::newRow("largest") << 30.0 << "30" << true << false;
        // The label rounds, but the step starts from the exact size: 17.5 reads "18" and the
        // reports are 16.5 and 18.5.
        QTest::newRow("fraction shows rounded, steps by one") << 17.5 << "18" << true << true;
    }
    void fontSizeStepsWithinItsLimits()
    {
        QFETCH(double, size);
        QFETCH(QString, shown);
        QFETCH(bool, downEnabled);
        QFETCH(bool, upEnabled);
        Fixture f;
        ReaderOptions o;
        o.fontSize = size;
        f.show(o, ReaderBottomPanelMode::typography);
        auto* down = f.find<QAbstractButton>(QStringLiteral("fontSizeDown"));
        auto* up = f.find<QAbstractButton>(QStringLiteral("fontSizeUp"));
        QCOMPARE(f.find<QAbstractButton>(QStringLiteral("fontSizeValue"))->text(), shown);
        QCOMPARE(down->isEnabled(), downEnabled);
        QCOMPARE(up->isEnabled(), upEnabled);
        // Both buttons are clicked whatever their state, because click() on a disabled button does
        // nothing. At 14 only the upward click reports, giving the single size 15.
        down->click();
        up->click();
        QList<double> sizes;
        for (const auto& c : f.changes)
            sizes << c.fontSize;
        QList<double> expected;
        if (downEnabled)
            expected << size - 1;
        // The upward step also counts from the given size, as the downward report was not fed
        // back: from 17.5 it gives 18.5, not 17.5.
        if (upEnabled)
            expected << size + 1;
        QCOMPARE(sizes, expected);
    }

    void segmentsShowAndChooseTheValue()
    {
        Fixture f;
        ReaderOptions o;
        o.lineHeight = 1.8; // none of the offered values
        o.turnMode = QStringLiteral("scroll");
        f.show(o, ReaderBottomPanelMode::typography);
        f.find<QAbstractButton>(QStringLiteral("lineHeight:宽松"))->click();
        f.find<QAbstractButton>(QStringLiteral("fontFamily:霞鹜文楷"))->click();
        f.find<QAbstractButton>(QStringLiteral("turnMode:上下滚动"))->click(); // the selected one applies again
        QCOMPARE(f.changes.size(), 3);
        QCOMPARE(f.changes[0].lineHeight, 2.4);
        QCOMPARE(f.changes[1].fontFamily, QStringLiteral("kai"));
        QCOMPARE(f.changes[2].turnMode, QStringLiteral("scroll"));
        // Comparing the whole options shows that this report starts from the given ones: neither
        // the 2.4 nor the "kai" of the earlier clicks is in it.
        QCOMPARE(f.changes[2], o);
    }

    void skinPickerPassesTheSkin()
    {
        Fixture f;
        ReaderOptions o;
        // Set here so that the last check can tell a changed copy of the given options from
        // options built anew around the skin.
        o.pagePadding = 16;
        f.show(o, ReaderBottomPanelMode::background);
        // The pattern is anchored at the start of the object name, so just the skin buttons count.
        QCOMPARE(f.host.findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^skin:"))).size(), 8);
        f.find<QAbstractButton>(QStringLiteral("skin:parchment"))->click();
        QCOMPARE(f.changes.size(), 1);
        QCOMPARE(f.changes[0].skin.id, QStringLiteral("parchment"));
        QCOMPARE(f.changes[0].pagePadding, 16.0);
    }

    void chapterLineOnlyWithAChapterTitle_data()
    {
        QTest::addColumn<std::optional<QString>>("chapter");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << std::optional<QString>() << false;
        // A title of nothing but spaces counts as no title; the next row shows that spaces around
        // a real one are trimmed.
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral("   ")) << false;
        QTest::newRow("title") << std::optional<QString>(QStringLiteral(" 第一章 ")) << true;
    }
    void chapterLineOnlyWithAChapterTitle()
    {
        QFETCH(std::optional<QString>, chapter);
        QFETCH(bool, shown);
        Fixture f;
        f.show(ReaderOptions(), ReaderBottomPanelMode::none, chapter);
        QLabel* label = f.chrome->topBar()->chapterLabel();
        QCOMPARE(label->isVisible(), shown);
        if (shown)
            QCOMPARE(label->text(), QStringLiteral("第一章"));
    }

    // Switching between the skins and the typography panel leaves the bar where it stands.
    void barKeepsItsPlaceWhenThePanelChanges()
    {
        Fixture f;
        f.show(ReaderOptions(), ReaderBottomPanelMode::background);
        QWidget* bar = f.chrome->bottomBar();
        // The bar slides into its place; it is there once its bottom edge meets the page's.
        QTRY_VERIFY(bar->height() > 0 && bar->geometry().bottom() == f.host.rect().bottom());
        // Taken after the slide has ended; a position read on the way would be no measure for the
        // later comparisons.
        const int withSkins = bar->geometry().top();
        f.show(ReaderOptions(), ReaderBottomPanelMode::typography);
        QTRY_COMPARE(bar->geometry().top(), withSkins);
        f.show(ReaderOptions(), ReaderBottomPanelMode::background);
        QTRY_COMPARE(bar->geometry().top(), withSkins);
    }

    void hiddenBarsLetClicksThrough()
    {
        Fixture f;
        ReaderChromeInputs in;
        in.visible = false;
        f.chrome->setInputs(in);
        // With this attribute Qt delivers mouse events to what lies beneath, so a hidden bar does
        // not swallow a click meant for the page.
        QVERIFY(f.chrome->topBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(f.chrome->bottomBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
        in.visible = true;
        f.chrome->setInputs(in);
        QVERIFY(!f.chrome->bottomBar()->testAttribute(Qt::WA_TransparentForMouseEvents));
        f.find<QAbstractButton>(QStringLiteral("typography"))->click();
        f.find<QAbstractButton>(QStringLiteral("background"))->click();
        QCOMPARE(f.typography, 1);
        QCOMPARE(f.background, 1);
    }

    // A page opens with its bars where they belong and its running title already there: nothing
    // slides or fades in while the book is being laid out. Later changes still animate.
    void firstPlacesComeAtOnce()
    {
        {
            Fixture f;
            ReaderChromeInputs in;
            // These default inputs leave the bars hidden and count as the first placing, so the
            // change to visible below is a later one and slides.
            f.chrome->setInputs(in);
            QVERIFY(!f.chrome->topBar()->isVisible());
            QVERIFY(!f.chrome->bottomBar()->isVisible());
            in.visible = true;
            f.chrome->setInputs(in);
            QVERIFY(f.chrome->bottomBar()->isVisible());
            // Read before the event loop has run, so the bar is visible but not yet in its place;
            // the next line lets the loop run until it arrives.
            QVERIFY(f.chrome->bottomBar()->geometry().bottom() != f.host.rect().bottom());
            QTRY_COMPARE(f.chrome->bottomBar()->geometry().bottom(), f.host.rect().bottom());
        }
        {
            Fixture f;
            f.show(ReaderOptions(), ReaderBottomPanelMode::none);
            QWidget* bar = f.chrome->bottomBar();
            QVERIFY(bar->isVisible());
            // A plain QCOMPARE without waiting: the bar has to stand at the bottom as soon as the
            // first setInputs() returns.
            QCOMPARE(bar->geometry().bottom(), f.host.rect().bottom());
        }
        {
            QWidget host;
            host.resize(600, 400);
            auto* overlay = new ReaderPageOverlay(&host);
            overlay->setGeometry(host.rect());
            host.show();
            ReaderPageOverlay::Inputs in;
            in.visible = true;
            in.bookTitle = QStringLiteral("菜根谭");
            in.foreground = Qt::black;
            overlay->setInputs(in);
            // grab() paints at once, with no turn of the event loop after setInputs(), so a title
            // that faded in would still be missing from the picture.
            const QImage shot = overlay->grab().toImage();
            // A pixel counts as ink if it is not fully transparent and its grey is below 200,
            // which black text meets and a light background does not. The loops end at the first
            // such pixel.
            bool inked = false;
            for (int y = 0; y < shot.height() && !inked; ++y)
                for (int x = 0; x < shot.width() && !inked; ++x)
                    inked = qAlpha(shot.pixel(x, y)) > 0 && qGray(shot.pixel(x, y)) < 200;
            QVERIFY2(inked, "the running title was not drawn at once");
        }
    }
};

QTEST_MAIN(ReaderChromeTest)
#include "ReaderChromeTest.moc"
