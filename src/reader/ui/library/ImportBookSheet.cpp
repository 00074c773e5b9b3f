/*
 * Builds and runs the sheet that offers two ways to add books. Each button closes the sheet with
 * its own number; show() awaits that number and only then calls the matching action, so the action
 * never runs while the sheet is still up. The body knows nothing of the sheet: buildBody() takes
 * plain callbacks, and show() supplies ones that do the closing.
 */
#include "reader/ui/library/ImportBookSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "kit/BoomSheet.h"
#include "kit/Icons.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {
// The numbers start at 1 because QVariant::toInt() gives 0 for a value that is not a number; such
// a result then matches neither choice.
enum Choice { choicePick = 1, choiceScan = 2 };
}

QWidget* ImportBookSheet::buildEpubBadge()
{
    const AppColorScheme& c = ActiveTheme::colors();
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("EpubBadge"));
    badge->setTextFormat(Qt::RichText);
    // The icon travels inside the label's rich text as a data URI. Base64 keeps the quotes of the
    // SVG markup from ending the src attribute early. Its colour is fixed here, at build time.
    const QByteArray icon = Icons::svg(IconName::book, c.onPrimaryContainer).toBase64();
    badge->setText(
        QStringLiteral("<img src='data:image/svg+xml;base64,%1' width='13' height='13' style='vertical-align:middle'>"
                       "&nbsp;支持 .epub / .pdf")
            .arg(QString::fromLatin1(icon)));
    badge->setStyleSheet(
        QStringLiteral("QLabel#EpubBadge { background: %1; color: %2; border-radius: 8px; padding: 4px 9px;"
                       " font-size: 12px; }")
            .arg(c.primaryContainer.name(), c.onPrimaryContainer.name()));
    // Sit level with the title.
    auto* wrap = new QWidget;
    auto* layout = new QVBoxLayout(wrap);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(badge);
    return wrap;
}

QWidget* ImportBookSheet::buildBody(std::function<void()> onPick, std::function<void()> onScan)
{
    const AppColorScheme& c = ActiveTheme::colors();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ImportBookSheetBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(0);

    auto* tip = new QFrame(body);
    tip->setObjectName(QStringLiteral("ImportTip"));
    // The tint is stronger on a dark theme, recognised by a light primary over a dark surface:
    // lightness 200 over 30 gives 0.10, while 90 over 250 gives 0.06. HexArgb keeps the alpha in
    // the colour name; the plain name() would drop it and paint the box solid.
    tip->setStyleSheet(
        QStringLiteral("QFrame#ImportTip { background: %1; border-radius: 14px; }")
            .arg(withOpacity(c.primary, c.primary.lightness() > 128 && c.surface.lightness() < 128 ? 0.10 : 0.06)
                     .name(QColor::HexArgb)));
    auto* tipLayout = new QVBoxLayout(tip);
    tipLayout->setContentsMargins(16, 14, 16, 14);
    tipLayout->setSpacing(8);
    auto* headRow = new QHBoxLayout;
    headRow->setSpacing(8);
    auto* bulb = new QLabel(tip);
    bulb->setPixmap(Icons::pixmap(IconName::lightbulb, c.primary, 18, tip->devicePixelRatioF()));
    headRow->addWidget(bulb);
    auto* heading = new QLabel(QStringLiteral("如何获取与导入？"), tip);
    heading->setFont(AppTextStyles::titleSmall());
    headRow->addWidget(heading, 1);
    tipLayout->addLayout(headRow);
    auto* text = new QLabel(QStringLiteral("• 把 EPUB 或 PDF 电子书下载到电脑上，点击下方按钮选取（Ctrl+O）；\n"
                                           "• 选择一个本地文件夹扫描，列出其中的电子书后批量导入。"),
        tip);
    text->setObjectName(QStringLiteral("ImportTipText"));
    text->setWordWrap(true);
    text->setFont(AppTextStyles::bodySmall());
    text->setStyleSheet(QStringLiteral("color: %1; line-height: 150%;").arg(c.onSurfaceVariant.name()));
    tipLayout->addWidget(text);
    column->addWidget(tip);
    column->addSpacing(20);

    auto* pickButton = new QPushButton(
        Icons::icon(IconName::file, c.onPrimary, 20), QStringLiteral("选择本地 EPUB/PDF 文件导入"), body);
    pickButton->setObjectName(QStringLiteral("ImportPickButton"));
    pickButton->setProperty("variant", QStringLiteral("filled"));
    pickButton->setIconSize(QSize(20, 20));
    pickButton->setFixedHeight(50);
    pickButton->setCursor(Qt::PointingHandCursor);
    pickButton->setStyleSheet(QStringLiteral("QPushButton { border-radius: 14px; font-size: 15px; }"));
    // The callback is copied into the connection, so it lives as long as the button needs it.
    // Calling an empty std::function throws, hence the test.
    QObject::connect(pickButton, &QPushButton::clicked, body, [onPick] {
        if (onPick)
            onPick();
    });
    column->addWidget(pickButton);
    column->addSpacing(12);
    // Choosing a file is what the sheet is for: the button has the keys once the sheet shows (after
    // the frame has given them to its first control), and Return presses it.
    pickButton->setAutoDefault(true);
    // The button is also the timer's context object, so the call is dropped if the sheet is
    // destroyed before the event loop gets to it.
    QTimer::singleShot(0, pickButton, [pickButton] { pickButton->setFocus(Qt::OtherFocusReason); });

    auto* scanButton
        = new QPushButton(Icons::icon(IconName::search, c.primary, 20), QStringLiteral("扫描本地书籍导入"), body);
    scanButton->setObjectName(QStringLiteral("ImportScanButton"));
    scanButton->setProperty("variant", QStringLiteral("outlined"));
    scanButton->setIconSize(QSize(20, 20));
    scanButton->setFixedHeight(50);
    scanButton->setCursor(Qt::PointingHandCursor);
    scanButton->setStyleSheet(QStringLiteral("QPushButton { border-radius: 14px; font-size: 15px; }"));
    QObject::connect(scanButton, &QPushButton::clicked, body, [onScan] {
        if (onScan)
            onScan();
    });
    column->addWidget(scanButton);
    return body;
}

// The callbacks are taken by value: they move into the coroutine's frame and outlast the await,
// even when the caller drops the returned task.
QCoro::Task<> ImportBookSheet::show(QWidget* context, std::function<void()> pickFile, std::function<void()> scan)
{
    BoomSheetOptions options;
    options.title = QStringLiteral("添加书籍");
    options.closable = BoomClosable::dismissible;
    options.headerActions = { buildEpubBadge() };
    auto build = [](BoomSheet& sheet) {
        // The button callbacks hold the sheet weakly, so a click that comes after its destruction
        // does nothing.
        QPointer<BoomSheet> s = &sheet;
        return buildBody(
            [s] {
                if (s)
                    s->close(int(choicePick));
            },
            [s] {
                if (s)
                    s->close(int(choiceScan));
            });
    };
    const std::optional<QVariant> choice = co_await showBoomSheet(context, build, std::move(options));
    // The sheet is closed by now; the chosen action runs after it.
    if (!choice)
        co_return;
    // Either action may be an empty function; choosing it then just closes the sheet.
    if (choice->toInt() == choicePick && pickFile)
        pickFile();
    else if (choice->toInt() == choiceScan && scan)
        scan();
}

} // namespace veskly
