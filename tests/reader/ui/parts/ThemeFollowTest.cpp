#include <QApplication>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "reader/support/ShellTestSupport.h"
#include "kit/PageParts.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/parts/ThemeFollower.h"
#include "reader/ui/settings/SettingsScreen.h"
#include "reader/ui/stats/ReadingStatsScreen.h"

using namespace veskly;

namespace {

// How far apart two colours are in lightness, 0 to 255.
int contrast(const QColor& a, const QColor& b)
{
    return std::abs(a.lightness() - b.lightness());
}

void applyTheme(const AppThemeData& from, const AppThemeData& to)
{
    applyAppTheme(to, &from.colors);
}

// Every visible label of the page whose text stands out too little from the page behind it.
QStringList unreadableLabels(QWidget* page)
{
    QStringList out;
    const QColor background = ActiveTheme::colors().surface;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(page) || label->text().trimmed().isEmpty())
            continue;
        const QColor text = label->palette().color(QPalette::WindowText);
        if (contrast(text, background) < 70)
            out << label->text() + QStringLiteral(" (%1 on %2)").arg(text.name(), background.name());
    }
    return out;
}

} // namespace

// A theme switch while pages are open: what they built in follows the new theme at once.
class ThemeFollowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        test::prepareShellTest();
        applyTheme(AppTheme::dark(), AppTheme::light());
    }

    void builtInColoursFollow()
    {
        const AppColorScheme light = AppTheme::lightScheme();
        const AppColorScheme dark = AppTheme::darkScheme();
        QWidget page;
        auto* caption = new QLabel(QStringLiteral("说明"), &page);
        setTextColor(caption, light.onSurfaceVariant);
        auto* card = new QWidget(&page);
        card->setStyleSheet(QStringLiteral("background: %1; color: rgba(%2,%3,%4,128); border: 1px solid #123456;")
                                .arg(light.surfaceContainerLow.name())
                                .arg(light.onSurface.red())
                                .arg(light.onSurface.green())
                                .arg(light.onSurface.blue()));
        QWidget skin;
        skin.setProperty(kOwnColours, true);
        auto* skinText = new QLabel(QStringLiteral("正文"), &skin);
        setTextColor(skinText, light.onSurface);

        followThemeChange(light, dark);
        QCOMPARE(caption->palette().color(QPalette::WindowText), dark.onSurfaceVariant);
        QVERIFY2(card->styleSheet().contains(dark.surfaceContainerLow.name()), qPrintable(card->styleSheet()));
        QVERIFY2(card->styleSheet().contains(QStringLiteral("rgba(%1,%2,%3,128)")
                                                 .arg(dark.onSurface.red())
                                                 .arg(dark.onSurface.green())
                                                 .arg(dark.onSurface.blue())),
            qPrintable(card->styleSheet()));
        QVERIFY(card->styleSheet().contains(QStringLiteral("#123456"))); // not a theme colour
        QCOMPARE(skinText->palette().color(QPalette::WindowText), light.onSurface);
    }

    // Following twice (before and after pages restyle) is safe only while no colour of one theme is
    // also a colour of the other.
    void themesShareNoColour()
    {
        const auto colours = [](const AppColorScheme& s) {
            return QSet<QRgb> { s.primary.rgb(), s.onPrimary.rgb(), s.primaryContainer.rgb(),
                s.onPrimaryContainer.rgb(), s.error.rgb(), s.onError.rgb(), s.errorContainer.rgb(), s.surface.rgb(),
                s.surfaceContainerLowest.rgb(), s.surfaceContainerLow.rgb(), s.surfaceContainer.rgb(),
                s.surfaceContainerHigh.rgb(), s.surfaceContainerHighest.rgb(), s.onSurface.rgb(),
                s.onSurfaceVariant.rgb(), s.outline.rgb(), s.outlineVariant.rgb(), s.inverseSurface.rgb(),
                s.onInverseSurface.rgb(), s.tabBarBackground.rgb() };
        };
        QVERIFY(!colours(AppTheme::lightScheme()).intersects(colours(AppTheme::darkScheme())));
    }

    // The statistics page and the settings page, opened in the light theme, stay readable after a
    // switch to the dark one and back.
    void openPagesStayReadable()
    {
        QWidget window;
        window.resize(900, 700);
        auto* stats = new ReadingStatsScreen(&window);
        auto* settings = new SettingsScreen(&window);
        stats->setGeometry(0, 0, 450, 700);
        settings->setGeometry(450, 0, 450, 700);
        window.show();
        QSignalSpy loaded(stats, &ReadingStatsScreen::loaded);
        QVERIFY(loaded.wait(15000));
        QVERIFY2(unreadableLabels(&window).isEmpty(), qPrintable(unreadableLabels(&window).join('\n')));
        applyTheme(AppTheme::light(), AppTheme::dark());
        QVERIFY2(unreadableLabels(&window).isEmpty(), qPrintable(unreadableLabels(&window).join('\n')));
        applyTheme(AppTheme::dark(), AppTheme::light());
        QVERIFY2(unreadableLabels(&window).isEmpty(), qPrintable(unreadableLabels(&window).join('\n')));
    }
};

QTEST_MAIN(ThemeFollowTest)
#include "ThemeFollowTest.moc"
