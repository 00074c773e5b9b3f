// Renders the screens that meet books at the edges, in a light and a dark skin, to PNG files for
// a look by eye: the contents panel with ten thousand entries, and the thought editor past its cap.
//   edge_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>

#include "reader/core/AppTheme.h"
#include "reader/data/HighlightNote.h"
#include "reader/features/reader/ReaderSkin.h"
#include "reader/ui/parts/NoteInputSheet.h"
#include "reader/ui/reader/ReaderTocSheet.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// A hundred volumes of 99 chapters each, two levels deep. The volumes are entries too, so the
// total is 100 * (1 + 99) = 10000.
QList<TocItem> longContents()
{
    QList<TocItem> out;
    for (int p = 0; p < 100; ++p) {
        TocItem part { QStringLiteral("p%1.xhtml").arg(p), QStringLiteral("第%1卷 山川志").arg(p + 1), {} };
        // Chapter numbers are c + 1, so the long title goes to chapters 1, 8, 15 and on to 99 (c =
        // 98): rows of one and of two lines stand mixed, which a single row height for the whole
        // list would not fit.
        for (int c = 0; c < 99; ++c)
            part.subitems.append({ QStringLiteral("p%1c%2.xhtml").arg(p).arg(c),
                c % 7 == 0 ? QStringLiteral("第%1章 一个足够长、在这一栏里要折成两行才放得下的章节标题").arg(c + 1)
                           : QStringLiteral("第%1章 江河").arg(c + 1),
                {} });
        out.append(part);
    }
    return out;
}

void shootContents(const QString& dir, const QString& name, const QString& skinId)
{
    const ReaderSkin skin = ReaderSkin::byId(skinId);
    QWidget page;
    page.resize(360, 760);
    ReaderTocSheet::Inputs inputs;
    inputs.contents = longContents();
    // Chapter 1 of each volume has this very title, so it matches a hundred entries, the first of
    // them near the top.
    inputs.currentChapter = QStringLiteral("第1章 一个足够长、在这一栏里要折成两行才放得下的章节标题");
    inputs.embedded = true;
    inputs.surfaceColor = QColor::fromRgba(skin.background);
    inputs.textColor = QColor::fromRgba(skin.foreground);
    auto* sheet = new ReaderTocSheet(inputs, {}, &page);
    sheet->resize(page.size());
    page.show();
    // The condition never holds, so this is a plain pause that lets the sheet lay itself out
    // before the grab.
    veskly::test::waitUntil([] { return false; }, 300);
    page.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void shootCounter(const QString& dir, const QString& name, bool dark)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    ActiveTheme::instance().set(theme);
    qApp->setPalette(theme.palette());
    QWidget page;
    page.resize(640, 420);
    QPalette back = page.palette();
    back.setColor(QPalette::Window, theme.colors.surfaceContainerLow);
    page.setPalette(back);
    page.setAutoFillBackground(true);
    // The repeated phrase has 6 characters. Integer division loses at most 5 of the cap and the 10
    // extra repeats add 60, so the text is at least 55 over the cap whatever its value.
    auto* content = new NoteInputSheetContent(QStringLiteral("少无适俗韵，性本爱丘山。误落尘网中，一去三十年。"),
        QStringLiteral("粘贴的长文。").repeated(HighlightNote::maxLength / 6 + 10), theme.colors.surface,
        theme.colors.onSurfaceVariant, &page);
    page.show();
    // heightForWidth gives -1 when a widget's height does not depend on its width; the size hint
    // stands in then.
    content->setGeometry(
        60, 60, 520, content->heightForWidth(520) > 0 ? content->heightForWidth(520) : content->sizeHint().height());
    veskly::test::waitUntil([] { return false; }, 300);
    page.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("edge-shots");
    QDir().mkpath(out);
    shootContents(out, QStringLiteral("contents-10000-day"), QStringLiteral("day"));
    shootContents(out, QStringLiteral("contents-10000-night"), QStringLiteral("night"));
    shootCounter(out, QStringLiteral("thought-over-cap-light"), false);
    shootCounter(out, QStringLiteral("thought-over-cap-dark"), true);
    return 0;
}
