// Not a test: writes quote cards and the quote card page to PNG files for a look by eye.
//   quote_card_shots <folder>
// Every layout on a light and a dark background, with and without thoughts, as the saved 3x image;
// the three fonts and eight backgrounds; long titles and authors on the ink-white card; and the
// page with its action bar and with its template panel.
#include "kit/ModalHost.h"
#include "reader/features/reader/quote/QuoteShareCard.h"
#include "reader/ui/reader/quote/QuoteScreen.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <cstdio>

using namespace veskly;

namespace {

QuoteShareRequest passage(bool thoughts)
{
    QuoteShareRequest r;
    r.text = QStringLiteral("长安城里的荔枝，要从岭南一路快马送来。五千里路，十一天，一天也不能晚——"
                            "他把驿路上每一处换马的地方都记在心里。\n第二段：路上的人都说，这是办不成的差事。");
    r.bookTitle = QStringLiteral("长安的荔枝（典藏版）");
    r.author = QStringLiteral("马伯庸");
    r.chapterTitle = QStringLiteral("第三章 驿路");
    r.time = QDateTime(QDate(2025, 3, 5), QTime(9, 0));
    if (thoughts)
        r.thoughts = { QStringLiteral("小人物在大机器里的挣扎，写得真切。"),
            QStringLiteral("想到了杜牧那句：一骑红尘妃子笑，无人知是荔枝来。") };
    return r;
}

QString nameOf(const QString& text)
{
    return text.section(QLatin1Char('.'), 1);
}

bool save(const QImage& image, const QString& path)
{
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Cards side by side at their own scale, on a neutral grey.
QImage sheet(const QList<QuoteShareCard>& cards, double scale)
{
    double width = 20, height = 0;
    for (const QuoteShareCard& c : cards) {
        width += c.size().width() * scale + 20;
        height = std::max(height, c.size().height() * scale);
    }
    QImage out(int(width), int(height + 40), QImage::Format_ARGB32);
    out.fill(QColor(0x8a, 0x8a, 0x8a));
    QPainter p(&out);
    double x = 20;
    for (const QuoteShareCard& c : cards) {
        p.drawImage(QPointF(x, 20), c.render(scale));
        x += c.size().width() * scale + 20;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quote_card_shots <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(dir.path());
    bool ok = true;

    for (QuoteCardLayout layout : quoteCardLayouts())
        for (QuoteCardBgColor bg : { QuoteCardBgColor::paperWhite, QuoteCardBgColor::deepInk })
            for (bool thoughts : { true, false }) {
                const QuoteShareCard card(passage(thoughts), QuoteCardStyle { layout, QuoteCardFont::system, bg });
                ok &= save(card.render(3.0),
                    dir.filePath(QStringLiteral("card-%1-%2-%3.png")
                                     .arg(nameOf(textOf(layout)), nameOf(textOf(bg)),
                                         thoughts ? QStringLiteral("thoughts") : QStringLiteral("plain"))));
            }

    QList<QuoteShareCard> fonts;
    for (QuoteCardFont font : quoteCardFonts())
        fonts << QuoteShareCard(passage(false), QuoteCardStyle { QuoteCardLayout::classic, font });
    ok &= save(sheet(fonts, 2), dir.filePath(QStringLiteral("sheet-fonts.png")));

    QList<QuoteShareCard> backgrounds;
    for (QuoteCardBgColor bg : quoteCardBgColors())
        backgrounds << QuoteShareCard(passage(true), QuoteCardStyle { QuoteCardLayout::pure, QuoteCardFont::kai, bg });
    ok &= save(sheet(backgrounds, 1), dir.filePath(QStringLiteral("sheet-backgrounds.png")));

    // Titles of 4 to 9 characters and a long author on the ink-white card; no chapter, no author.
    QList<QuoteShareCard> titles;
    for (const QString& title : { QStringLiteral("山居"), QStringLiteral("长安的荔枝"), QStringLiteral("人间草木清欢"),
             QStringLiteral("一二三四五六七八九"), QStringLiteral("Thinking, Fast and Slow") }) {
        QuoteShareRequest r = passage(false);
        r.bookTitle = title;
        r.author = title.size() > 6 ? QStringLiteral("丹尼尔·卡尼曼著胡晓姣译") : QStringLiteral("汪曾祺");
        titles << QuoteShareCard(r, QuoteCardStyle { QuoteCardLayout::inkWhite, QuoteCardFont::serif });
    }
    QuoteShareRequest bare = passage(false);
    bare.chapterTitle.reset();
    bare.author.clear();
    for (QuoteCardLayout layout : quoteCardLayouts())
        titles << QuoteShareCard(bare, QuoteCardStyle { layout, QuoteCardFont::system, QuoteCardBgColor::warmRice });
    ok &= save(sheet(titles, 1.5), dir.filePath(QStringLiteral("sheet-inkwhite-titles-and-bare.png")));

    // The page over a stand-in window, with its action bar and with the template panel open.
    for (bool dark : { false, true }) {
        QWidget window;
        window.resize(1280, 820);
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, dark ? QColor(0x1c, 0x1c, 0x1e) : QColor(0xf7, 0xf3, 0xea));
        window.setPalette(pal);
        window.show();
        showQuoteShareSheet(&window, passage(true));
        QTest::qWait(1000);
        auto* page = window.findChild<QuoteScreen*>();
        if (dark) {
            page->state()._openTemplatePanel();
            page->state().chooseBackground(QuoteCardBgColor::deepInk);
            page->state()._closeTemplatePanel(true);
        }
        QTest::qWait(450);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        ok &= save(window.grab().toImage(), dir.filePath(QStringLiteral("page-%1.png").arg(theme)));
        page->state()._openTemplatePanel();
        page->state().chooseLayout(QuoteCardLayout::inkWhite);
        QTest::qWait(450);
        ok &= save(window.grab().toImage(), dir.filePath(QStringLiteral("page-panel-%1.png").arg(theme)));
    }
    return ok ? 0 : 1;
}
