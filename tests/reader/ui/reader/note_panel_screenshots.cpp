// Renders the thoughts panel in a light and a dark skin to PNG files for a look by eye:
//   note_panel_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QPushButton>
#include <QToolButton>

#include "kit/SharePanel.h"
#include "kit/ShareService.h"
#include "reader/core/AppTheme.h"
#include "reader/ui/reader/ReaderNotePanel.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// One highlight with two thoughts and an AI thread of three messages. Callers alter their copy for
// the other pictures. Times are set back from the present moment, so relative dates come out alike
// on any day.
Highlight sample(HighlightOrigin origin)
{
    const QDateTime now = QDateTime::currentDateTime();
    Highlight h;
    h.id = QStringLiteral("hl-1");
    h.origin = origin;
    h.chapterTitle = QStringLiteral("第三章 归园田居");
    h.text = QStringLiteral("少无适俗韵，性本爱丘山。误落尘网中，一去三十年。羁鸟恋旧林，池鱼思故渊。开荒南野际，"
                            "守拙归园田。方宅十余亩，草屋八九间。榆柳荫后檐，桃李罗堂前。暧暧远人村，依依墟里烟。");
    h.color = HighlightColor::purple;
    h.type = HighlightType::marker;
    h.createdAt = now.addDays(-3);
    // The first thought is 20 seconds old and was never edited; the second was written 40 days ago
    // and edited 600 seconds, ten minutes, ago.
    h.notes = { HighlightNote { QStringLiteral("note-1"), QStringLiteral("“羁鸟”“池鱼”两句，把不得已写成了本性。"),
                    now.addSecs(-20), std::nullopt },
        HighlightNote { QStringLiteral("note-2"), QStringLiteral("再读：开荒、守拙，是主动的选择。"), now.addDays(-40),
            now.addSecs(-600) } };
    AiThread t;
    t.id = QStringLiteral("ait-1");
    t.createdAt = now.addDays(-2);
    t.model = QStringLiteral("deepseek-chat");
    AiMessage a;
    a.role = AiRole::assistant;
    a.content = QStringLiteral("“尘网”指仕途，诗人以鸟入樊笼自比，说明做官违背本性；“三十年”或为“十三年”之误，"
                               "历来有争议。下句转入田园生活的具体描写。");
    AiMessage q;
    q.role = AiRole::user;
    q.content = QStringLiteral("为什么说是“十三年”？");
    AiMessage b;
    b.role = AiRole::assistant;
    b.content = QStringLiteral("从陶渊明初仕到辞官归田，恰约十三年。");
    // The thread opens with the assistant's message; the reader's question and its answer follow.
    t.messages = { a, q, b };
    h.aiThreads = { t };
    return h;
}

// Opens a panel, clicks the buttons asked for in turn and saves the picture. tap may be a button's
// text or its object name.
void shoot(const QString& dir, const QString& name, const Highlight& h, const QString& skin, bool strip,
    const QString& tap = {})
{
    QWidget page;
    page.resize(1100, 820);
    ReaderOptions options;
    options.skin = ReaderSkin::byId(skin);
    page.setStyleSheet(QStringLiteral("background: %1;").arg(QColor::fromRgba(options.skin.background).name()));
    page.show();
    auto* panel = new ReaderNotePanel(h, options, 0, {}, &page);
    panel->show();
    veskly::test::waitUntil([] { return false; }, 400);
    // The style button comes first, then tap. Empty names are passed over: strip false with tap
    // "删除" gives an empty string and "删除", so one name is searched for.
    for (const QString& wanted : { strip ? QStringLiteral("样式") : QString(), tap }) {
        if (wanted.isEmpty())
            continue;
        // Each tool button that matches is clicked, not just the first.
        for (QToolButton* b : panel->findChildren<QToolButton*>())
            if (b->text() == wanted || b->objectName() == wanted)
                b->click();
        veskly::test::waitUntil([] { return false; }, 300);
    }
    page.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The share layer's panel over a plain window in one of the program's themes.
void shootShare(const QString& dir, const QString& name, const AppThemeData& theme)
{
    qApp->setPalette(theme.palette());
    QWidget page;
    page.resize(900, 640);
    page.show();
    ShareService service;
    const ShareFileRequest request { QStringLiteral("/tmp/x.md"), QStringLiteral("text/markdown"),
        QStringLiteral("《归园田居》读书笔记"), QStringLiteral("归园田居-笔记-20240312-1407.md") };
    // The call returns while the choice is still open, so the picture can be taken before it is
    // answered.
    auto choosing = service.chooseAction(&page, request);
    veskly::test::waitUntil([] { return false; }, 400);
    page.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    // Cancelling ends the open choice while the service and the page it works on still exist; both
    // go at the end of this function.
    if (auto* panel = page.findChild<SharePanel*>())
        panel->cancelButton()->click();
    veskly::test::waitUntil([] { return false; }, 100);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("note-shots");
    QDir().mkpath(out);
    shoot(out, QStringLiteral("panel-light"), sample(HighlightOrigin::manual), QStringLiteral("rice"), false);
    shoot(out, QStringLiteral("panel-light-style"), sample(HighlightOrigin::manual), QStringLiteral("day"), true);
    shoot(out, QStringLiteral("panel-dark"), sample(HighlightOrigin::manual), QStringLiteral("night"), false);
    Highlight longer = sample(HighlightOrigin::query);
    longer.text = longer.text.repeated(3);
    shoot(out, QStringLiteral("panel-light-long"), longer, QStringLiteral("parchment"), false);
    shoot(out, QStringLiteral("panel-light-long-expanded"), longer, QStringLiteral("parchment"), false,
        QStringLiteral("notePassageToggle"));
    // The name "删除" is matched against button texts here, while the calls with "notePassageToggle"
    // and "noteExpand" go by object names.
    shoot(out, QStringLiteral("panel-dark-confirm"), longer, QStringLiteral("night"), false, QStringLiteral("删除"));
    // A pasted thought of a megabyte: its first lines and "展开", then more of it.
    Highlight pasted = sample(HighlightOrigin::manual);
    // The line has 30 characters with its break, so 20000 of them make 600000, about 1.2 MB as
    // QString stores them.
    pasted.notes[0].content
        = QStringLiteral("粘贴进来的长想法：山不在高，有仙则名。水不在深，有龙则灵。\n").repeated(20000);
    shoot(out, QStringLiteral("panel-light-long-thought"), pasted, QStringLiteral("day"), false);
    shoot(out, QStringLiteral("panel-dark-long-thought-expanded"), pasted, QStringLiteral("night"), false,
        QStringLiteral("noteExpand"));
    Highlight chapter = sample(HighlightOrigin::chapter);
    chapter.aiThreads.clear();
    chapter.notes.clear();
    shoot(out, QStringLiteral("panel-dark-chapter-empty"), chapter, QStringLiteral("black"), false);
    // shootShare changes the palette of the whole application, so its pictures come after the
    // panel's, which would otherwise be drawn under that palette.
    shootShare(out, QStringLiteral("share-light"), AppTheme::light());
    shootShare(out, QStringLiteral("share-dark"), AppTheme::dark());
    return 0;
}
