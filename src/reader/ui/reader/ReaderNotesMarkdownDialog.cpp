/*
 * Shows a Markdown text in a read-only but selectable editor, with one button that closes and one
 * that copies everything. showReaderNotesMarkdownDialog supplies a fixed title and copy label and
 * hands over to showMarkdownDialog, which builds the widget, limits its size and waits on
 * showModal. The widget keeps no pointer to its route: both buttons look it up through
 * ModalRoute::of(this) when clicked, and without a route they skip the closing step.
 */
#include "ReaderNotesMarkdownDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/Icons.h"
#include "kit/ModalHost.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "reader/core/AppTheme.h"

namespace veskly {

ReaderNotesMarkdownDialog::ReaderNotesMarkdownDialog(
    const QString& markdown, QWidget* parent, const QString& titleText, const QString& copyLabel)
    : QFrame(parent)
    , m_markdown(markdown)
{
    const AppColorScheme& c = ActiveTheme::colors();
    setObjectName(QStringLiteral("readerNotesMarkdownDialog"));
    // The selector names this one object, so the background and the rounded corners do not spread
    // to the child widgets.
    setStyleSheet(QStringLiteral("#readerNotesMarkdownDialog { background: %1; border-radius: 20px; }")
                      .arg(c.surfaceContainerHigh.name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(14);

    auto* title = plainLabel(titleText);
    title->setObjectName(QStringLiteral("markdownDialogTitle"));
    title->setFont(AppTextStyles::titleLarge());
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, c.onSurface);
    title->setPalette(titlePalette);
    column->addWidget(title);

    m_content = new QPlainTextEdit(markdown);
    m_content->setReadOnly(true);
    m_content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_content->setFont(mono);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }").arg(c.onSurface.name()));
    m_content->setMinimumHeight(320);
    // Stretch 1 gives the editor the spare height, while the title and the button row keep their
    // own.
    column->addWidget(m_content, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_close = new QPushButton(QStringLiteral("关闭"));
    m_copy = new QPushButton(Icons::icon(IconName::copy, c.primary, 18), copyLabel);
    // The hover colour is written as HexArgb because it carries an alpha of 0.08; the plain name()
    // form would drop it and give a solid fill.
    const QString flat = QStringLiteral(
        "QPushButton { color: %1; background: transparent; border: none; padding: 8px 12px; font-weight: 500; }"
        "QPushButton:hover { background: %2; border-radius: 18px; }")
                             .arg(c.primary.name(), withOpacity(c.primary, 0.08).name(QColor::HexArgb));
    m_close->setStyleSheet(flat);
    m_copy->setStyleSheet(flat);
    m_close->setCursor(Qt::PointingHandCursor);
    m_copy->setCursor(Qt::PointingHandCursor);
    actions->addWidget(m_close);
    actions->addWidget(m_copy);
    column->addLayout(actions);

    connect(m_close, &QPushButton::clicked, this, [this] {
        if (ModalRoute* route = ModalRoute::of(this))
            route->close();
    });
    connect(m_copy, &QPushButton::clicked, this, &ReaderNotesMarkdownDialog::copyAll);
}

void ReaderNotesMarkdownDialog::copyAll()
{
    // Copies the stored text, not the editor's selection, so a partly selected passage makes no
    // difference.
    QApplication::clipboard()->setText(m_markdown);
    // The window is looked up before the route closes, and the message is shown there so that it
    // does not depend on the closing dialog.
    QWidget* host = window();
    if (ModalRoute* route = ModalRoute::of(this))
        route->close();
    if (host)
        SnackBarHost::of(host)->showMessage(QStringLiteral("已复制 Markdown 笔记到剪贴板"), 4000);
}

QCoro::Task<> showReaderNotesMarkdownDialog(QWidget* context, QString markdown)
{
    QString title = QStringLiteral("划线笔记导出 (Markdown)");
    QString copyLabel = QStringLiteral("复制全部");
    QCoro::Task<> shown = showMarkdownDialog(context, markdown, std::move(title), std::move(copyLabel));
    co_await std::move(shown);
}

// The strings are taken by value because a coroutine may outlive its caller's variables; the
// copies live in its frame.
QCoro::Task<> showMarkdownDialog(QWidget* context, QString markdown, QString title, QString copyLabel)
{
    auto* dialog = new ReaderNotesMarkdownDialog(markdown, nullptr, title, copyLabel);
    ModalRoute::Options options;
    options.maxWidth = 720;
    // Worked out from the host's size: a host 1000 high allows a dialog of 800.
    options.maxHeight = [](QSize host) { return int(host.height() * 0.8); };
    co_await showModal(context, dialog, options);
}

} // namespace veskly
