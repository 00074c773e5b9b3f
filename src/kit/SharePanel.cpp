/*
 * Builds a fixed column of heading, file names, action buttons and a cancel button, and reports
 * clicks only through the two callbacks. It neither closes itself nor performs an action, so
 * whoever creates it must do both. Text colours are taken from the palette once, during
 * construction, and written into style sheets, while paintEvent() reads the palette for the
 * background on each paint.
 */
#include "SharePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/ElidedLabel.h"
#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "kit/ShareService.h"
#include "platform/StyleColor.h"

namespace veskly {

SharePanel::SharePanel(const QString& title, const QString& subject, std::function<void(int)> onChoose,
    std::function<void()> onCancel, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("sharePanel"));
    const QColor text = palette().color(QPalette::WindowText);
    const QColor muted = withAlpha(text, 0.6);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(4);

    auto* heading = new QLabel(QStringLiteral("分享文件"), this);
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 17px; font-weight: 600;").arg(cssColor(text)));
    column->addWidget(heading);
    auto* name = new ElidedLabel(title, this);
    name->setObjectName(QStringLiteral("shareTitle"));
    // The label may cut the title short, so the tooltip carries it in full, passed through
    // plainToolTip() to keep any markup in a file name from being rendered.
    name->setToolTip(plainToolTip(title));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(muted)));
    column->addWidget(name);
    // A subject that is empty or merely repeats the title gets no row.
    if (!subject.isEmpty() && subject != title) {
        auto* sub = new ElidedLabel(subject, this);
        sub->setObjectName(QStringLiteral("shareSubject"));
        sub->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(cssColor(muted)));
        column->addWidget(sub);
    }
    column->addSpacing(12);

    const QString rowStyle
        = QStringLiteral("QPushButton { text-align: left; padding: 0 14px; border: none; border-radius: 10px;"
                         " background: %1; color: %2; font-size: 15px; }"
                         "QPushButton:hover { background: %3; }"
                         "QPushButton:focus { outline: none; }")
              .arg(cssColor(withAlpha(text, 0.05)), cssColor(text), cssColor(withAlpha(text, 0.10)));
    struct Row {
        ShareAction action;
        IconName icon;
        QString label;
    };
    // The order here is the order on screen. Each row ties an action to its icon and label, so a
    // new action needs an entry here and a case in the code that receives its number.
    const QList<Row> rows {
        { ShareAction::saveAs, IconName::file, QStringLiteral("另存为…") },
        { ShareAction::copyToClipboard, IconName::notes, QStringLiteral("复制到剪贴板") },
        { ShareAction::openWithDefaultApp, IconName::bookOpen, QStringLiteral("用默认程序打开") },
    };
    for (const Row& row : rows) {
        auto* button = new QPushButton(Icons::icon(row.icon, text, 20), QStringLiteral("  ") + row.label, this);
        button->setProperty("shareAction", int(row.action));
        button->setIconSize(QSize(20, 20));
        button->setFixedHeight(46);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(rowStyle);
        // The action is captured as a number by value, because row is a reference that ends with
        // the loop while the click comes much later.
        connect(button, &QPushButton::clicked, this, [onChoose, action = int(row.action)] { onChoose(action); });
        m_actions.append(button);
        column->addWidget(button);
        // This comes on top of the column's own spacing of 4.
        column->addSpacing(4);
    }
    column->addSpacing(8);

    auto* bar = new QHBoxLayout;
    // The stretch takes the free width and so pushes the cancel button to the right end.
    bar->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("shareCancel"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFixedHeight(34);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 16px; color: %1; font-size: 14px;"
                                           " border-radius: 8px; background: transparent; }"
                                           "QPushButton:hover { background: %2; }")
                                .arg(cssColor(muted), cssColor(withAlpha(text, 0.08))));
    // The lambda drops the checked flag that clicked carries, since onCancel takes no argument.
    connect(m_cancel, &QPushButton::clicked, this, [onCancel] { onCancel(); });
    bar->addWidget(m_cancel);
    column->addLayout(bar);
}

void SharePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel outline inside the widget and on whole pixels: at a
    // width of 400 the path runs from 0.5 to 399.5, and its left stroke covers 0 to 1.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(path, palette().color(QPalette::Window));
    p.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.08), 1));
    p.drawPath(path);
}

} // namespace veskly
