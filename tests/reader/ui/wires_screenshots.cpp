// Pictures of the screens changed for desktop reading, for a look by eye (a tool, not a test):
//   wires_screenshots <output folder>
// Run under tests/support/run-test.sh display 0 (a private home and Xvfb). Day and night, and the
// pages open across a live theme switch.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include "reader/support/ShellTestSupport.h"
#include "support/EpubBuilder.h"
#include "kernel/KernelHarness.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/AppShell.h"
#include "reader/ui/ReaderVeskApp.h"
#include "reader/ui/desktop/DesktopSettingsHub.h"
#include "reader/ui/desktop/DesktopWorkspaceShell.h"
#include "reader/ui/library/BookshelfView.h"
#include "reader/ui/library/LibraryScreen.h"
#include "reader/ui/parts/DesktopModal.h"
#include "reader/ui/reader/ReaderSearchSheet.h"
#include "support/TestSupport.h"

#include <QWebEngineView>

using namespace veskly;

namespace {

// Set by main() before the first picture; save() and kernelPage() both write into it.
QString g_out;

// A plain pause: the condition is never true, so the time always runs out.
void settle(int ms = 500)
{
    test::waitUntil([] { return false; }, ms);
}

void save(QWidget* w, const QString& name)
{
    settle();
    w->grab().save(g_out + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Returns after the setting is stored and a pause has passed, so pages that are open have had time
// to take on the new colours.
void theme(ThemeModePreference mode)
{
    test::await(settingsControllerProvider().setThemeMode(mode));
    settle();
}

// An angle of 120 is one notch of a usual wheel, and a positive one turns away from the user,
// which scrolls up. On a shelf already at its top there is nothing left to scroll, so the notches
// pull the indicator out instead. sendEvent delivers them one after another with no pause.
void wheelUp(QWidget* viewport, int notches)
{
    const QPointF at(viewport->width() / 2.0, 40);
    for (int i = 0; i < notches; ++i) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
}

// Shows the sheet in a small window of its own, without a book: both callbacks do nothing, and the
// results are handed in below as if a search had found them.
void searchSheet(const QString& look)
{
    QWidget window;
    window.resize(600, 640);
    ModalHost::install(&window);
    window.show();
    auto* sheet = new ReaderSearchSheet([](const QString&) {}, [](const QString&) {});
    openDesktopModal(&window, sheet, QStringLiteral("全文搜索"), 560, 600);
    // The same word is in the excerpt of each result, so there is a match to mark in every row.
    // The search is triggered before the results arrive, as in real use.
    sheet->field()->setText(QStringLiteral("灯塔"));
    sheet->triggerSearch();
    QList<SearchMatchResult> hits;
    // 300 results are far more than the sheet can show at once, so the list has to deal with the
    // rest.
    for (int i = 0; i < 300; ++i)
        hits << SearchMatchResult { QStringLiteral("epubcfi(/6/4!/4/2/1:%1)").arg(i),
            QStringLiteral("…夜色渐深，他看着远处那座灯塔的光在雾里忽明忽暗，心里想着明天的事。第 %1 处").arg(i + 1),
            QString() };
    sheet->receiveResults(hits, true);
    save(&window, look + QStringLiteral("-search-marks-and-more"));
}

// Draws a one-chapter book in the reading kernel. The look serves both as the start of the file
// name and, as night or day, as the kernel's theme option.
void kernelPage(const QString& look)
{
    // The columns hold text of very different lengths under a fixed table layout, and the formulas
    // come both within a line and as a block.
    const QString table = QStringLiteral(
        "<h2>表格与公式</h2><table style=\"width: 100%; table-layout: fixed;\"><thead><tr><th>序</th><th>说明</th>"
        "<th>年</th></tr></thead><tbody><tr><td>1</td><td>山中无历日，寒尽不知年。松下问童子，言师采药去。</td>"
        "<td>804</td></tr><tr><td>2</td><td>白日依山尽，黄河入海流。</td><td>716</td></tr></tbody></table>"
        "<p>勾股定理：<math xmlns=\"http://www.w3.org/1998/Math/MathML\"><msup><mi>a</mi><mn>2</mn></msup><mo>+</mo>"
        "<msup><mi>b</mi><mn>2</mn></msup><mo>=</mo><msup><mi>c</mi><mn>2</mn></msup></math>。</p>"
        "<math xmlns=\"http://www.w3.org/1998/Math/MathML\" "
        "display=\"block\"><mi>x</mi><mo>=</mo><mfrac><mrow><mo>-</mo>"
        "<mi>b</mi><mo>±</mo><msqrt><msup><mi>b</mi><mn>2</mn></msup><mo>-</mo><mn>4</mn><mi>a</mi><mi>c</mi></msqrt>"
        "</mrow><mrow><mn>2</mn><mi>a</mi></mrow></mfrac></math>");
    const QByteArray book = test::EpubBuilder(QStringLiteral("版式"))
                                .chapter(QStringLiteral("t.xhtml"), QStringLiteral("表格"), table)
                                .build();
    test::KernelHarness k;
    // Without a loaded kernel this picture is left out and the run goes on with the others.
    if (!k.load())
        return;
    k.openBook(book,
        test::KernelHarness::options(look == QLatin1String("night") ? QStringLiteral("night") : QStringLiteral("day")));
    // The location message tells that the book is open at a place; the long pause after it gives
    // the web view time to paint before the grab.
    k.waitFor(QStringLiteral("location"));
    settle(2500);
    k.view()->grab().save(g_out + QLatin1Char('/') + look + QStringLiteral("-table-and-math.png"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    test::prepareShellTest();
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots");
    QDir().mkpath(g_out);

    // The theme is set before the sheet and the kernel page are built, so these pictures show
    // widgets made in that theme, unlike those taken after a live switch further down.
    for (const QString look : { QStringLiteral("day"), QStringLiteral("night") }) {
        theme(look == QLatin1String("day") ? ThemeModePreference::light : ThemeModePreference::dark);
        searchSheet(look);
        kernelPage(look);
    }

    // The loop ended in the dark theme, and the first shelf picture is a light one.
    theme(ThemeModePreference::light);
    auto* root = new ReaderVeskApp(std::nullopt);
    root->resize(1280, 820);
    root->show();
    AppShell* shell = root->shell();
    test::waitUntil(
        [&] { return shell->workspace() && shell->workspace()->libraryScreen()->books().size() >= 2; }, 15000);
    DesktopWorkspaceShell* workspace = shell->workspace();
    LibraryScreen* library = workspace->libraryScreen();

    // The pull indicator, half way and past the mark.
    wheelUp(library->shelfView()->viewport(), 2);
    save(root, QStringLiteral("day-shelf-pulling"));
    // The theme call pauses as well, so the second pull is sent separately for the dark picture.
    theme(ThemeModePreference::dark);
    wheelUp(library->shelfView()->viewport(), 2);
    save(root, QStringLiteral("night-shelf-pulling"));
    // A further pause after the last pull, before the shelf gives way to the statistics page.
    settle(600);

    // The statistics page open across a live switch, both ways.
    workspace->_selectSection(DesktopNavSection::stats);
    save(root, QStringLiteral("night-stats"));
    // The page stays open through both switches, so the first and the last night picture should
    // look alike; a difference points to colours kept from the light theme.
    theme(ThemeModePreference::light);
    save(root, QStringLiteral("day-stats-after-live-switch"));
    theme(ThemeModePreference::dark);
    save(root, QStringLiteral("night-stats-after-live-switch"));

    // The settings hub open across a live switch, and Esc on a half-filled form page in it.
    showDesktopSettingsHub(root);
    settle(800);
    save(root, QStringLiteral("night-hub"));
    theme(ThemeModePreference::light);
    save(root, QStringLiteral("day-hub-after-live-switch"));
    // Top is null if the hub did not open; the form picture is then left out.
    if (ModalRoute* hub = ModalHost::of(root)->top()) {
        // The search goes through all levels of the hub; the last stack found is the one that gets
        // the form, and with none found the step is skipped.
        QList<PageStack*> stacks = hub->findChildren<PageStack*>();
        PageStack* inner = stacks.isEmpty() ? nullptr : stacks.last();
        if (inner) {
            auto* form = new QWidget;
            auto* field = new QLineEdit(form);
            field->setGeometry(40, 40, 360, 40);
            inner->push(form);
            // The form has to be shown before its field can take the focus and the keys.
            settle();
            field->setFocus();
            QTest::keyClicks(field, QStringLiteral("https://dav.example.org/"));
            // Escape reaches a field that already holds text, and the picture keeps whatever the
            // hub does in reply.
            QTest::keyClick(field, Qt::Key_Escape);
            save(root, QStringLiteral("day-hub-esc-asks"));
        }
    }
    return 0;
}
