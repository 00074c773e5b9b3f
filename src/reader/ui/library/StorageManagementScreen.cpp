/*
 * Builds a card of two rows, one showing the measured size of the data folder and one that starts
 * a clean-up when tapped. Measuring and cleaning are coroutines that hand control back to the
 * event loop while storage works, then resume here to update the label or show a snack bar. The
 * constructor starts the first measurement, and a successful clean-up starts another, so the label
 * follows what is on disk. Since the screen can be destroyed while either one is suspended, both
 * check a guarded pointer before touching widgets again.
 */
#include "reader/ui/library/StorageManagementScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/Icons.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/StyleColor.h"
#include "reader/core/AppTheme.h"
#include "reader/data/ReaderStorage.h"
#include "reader/ui/library/PageTitleBar.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

// A row with an icon, two lines of text and an optional widget at the right. Without an onTap it
// is plain display, as the size row is.
class StorageRow : public QFrame {
public:
    std::function<void()> onTap;
    IconName icon;
    QLabel* glyph;

    StorageRow(IconName iconName, const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
        : QFrame(parent)
        , icon(iconName)
        , glyph(new QLabel(this))
    {
        setMinimumHeight(64);
        glyph->setObjectName(QStringLiteral("StorageRowIcon"));
        // The icon's number travels on the label itself, so applyTheme can redraw each glyph after
        // finding it by object name, without knowing this row type.
        glyph->setProperty("iconName", int(iconName));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(14);
        row->addWidget(glyph);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* heading = new QLabel(title, this);
        heading->setFont(AppTextStyles::bodyLarge());
        texts->addWidget(heading);
        auto* sub = new QLabel(subtitle, this);
        sub->setFont(AppTextStyles::bodySmall());
        sub->setProperty("muted", true);
        texts->addWidget(sub);
        row->addLayout(texts, 1);
        // Adding the widget to the layout also makes this row its parent, so the size label
        // created under the card ends up owned by its row.
        if (trailing)
            row->addWidget(trailing);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the row does not count, which lets the user cancel a tap by dragging
        // away.
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
        QFrame::mouseReleaseEvent(event);
    }
};

} // namespace

StorageManagementScreen::StorageManagementScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("StorageManagementScreen"));
    const PageTitleBar top = PageTitleBar::build(this, QStringLiteral("存储管理"), "StorageBack");
    QVBoxLayout* column = top.column;
    m_back = top.back;
    // Hidden at first because the place in a page stack is settled after construction; showEvent
    // decides.
    m_back->hide();
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (PageStack* stack = PageStack::of(this))
            stack->popPage(this);
    });

    auto* holder = new QWidget(this);
    auto* body = new QVBoxLayout(centredColumn(holder, 760));
    body->setContentsMargins(20, 8, 20, 20);
    m_card = new QFrame(holder);
    m_card->setObjectName(QStringLiteral("StorageCard"));
    auto* cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 4, 0, 4);
    cardColumn->setSpacing(0);
    m_size = new QLabel(QStringLiteral("计算中..."), m_card);
    m_size->setObjectName(QStringLiteral("StorageSize"));
    m_size->setFont(AppTextStyles::sized(15, QFont::Bold));
    auto* sizeRow = new StorageRow(IconName::file, QStringLiteral("本地沙盒存储占用"),
        QStringLiteral("书籍文件、封面与阅读数据都在本机"), m_size, m_card);
    cardColumn->addWidget(sizeRow);
    auto* rule = new QFrame(m_card);
    rule->setProperty("role", QStringLiteral("divider"));
    cardColumn->addWidget(rule);
    auto* cleanRow = new StorageRow(IconName::delete_, QStringLiteral("清理阅读临时缓存"),
        QStringLiteral("不影响书籍文件与阅读进度记录"), nullptr, m_card);
    cleanRow->setObjectName(QStringLiteral("StorageCleanRow"));
    cleanRow->setCursor(Qt::PointingHandCursor);
    // The returned task is dropped on purpose: the coroutine starts at once and keeps running
    // without its handle.
    cleanRow->onTap = [this] { _cleanReaderTempCache(); };
    cardColumn->addWidget(cleanRow);
    body->addWidget(m_card);
    body->addStretch(1);
    column->addWidget(holder, 1);

    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, &StorageManagementScreen::applyTheme);
    // Must come after both rows exist, because it dereferences the back button and the card and
    // colours the glyphs it finds inside.
    applyTheme();
    _calculateCacheSize();
}

QString StorageManagementScreen::sizeLabel() const
{
    return m_size->text();
}

void StorageManagementScreen::applyTheme()
{
    const AppColorScheme& c = ActiveTheme::colors();
    m_back->setIcon(Icons::icon(IconName::chevronLeft, c.onSurface, 22));
    m_card->setStyleSheet(
        QStringLiteral("QFrame#StorageCard { border: 1px solid %1; border-radius: 14px; background: %2; }")
            .arg(cssColor(c.outlineVariant), cssColor(c.surfaceContainerLowest)));
    // Pixmaps hold fixed colours, so they are drawn again on each theme change, at the screen's
    // pixel ratio to stay sharp.
    for (QLabel* glyph : m_card->findChildren<QLabel*>(QStringLiteral("StorageRowIcon")))
        glyph->setPixmap(
            Icons::pixmap(IconName(glyph->property("iconName").toInt()), c.primary, 22, devicePixelRatioF()));
}

void StorageManagementScreen::showEvent(QShowEvent* event)
{
    // Pushed over another page it needs a way back; as a tab's body it has none.
    PageStack* stack = PageStack::of(this);
    // Checked on each show, since the same widget may be placed differently. At index 1 above
    // another root page the button appears; at index 0, or with no stack, it stays hidden.
    m_back->setVisible(stack && stack->rootPage() != this && stack->indexOf(this) > 0);
    QWidget::showEvent(event);
}

QCoro::Task<> StorageManagementScreen::_calculateCacheSize()
{
    QPointer<StorageManagementScreen> self(this);
    QString label;
    try {
        const qint64 bytes = co_await ReaderStorage::measureDataFolder();
        label = ReaderStorage::formatMegabytes(bytes);
    } catch (...) {
        // A failed measurement still reaches the label and the signal below, so listeners waiting
        // for measured() are not left hanging.
        label = QStringLiteral("未知");
    }
    if (!self)
        co_return;
    m_size->setText(label);
    emit measured();
}

QCoro::Task<> StorageManagementScreen::_cleanReaderTempCache()
{
    // Becomes null if the screen is deleted during a wait, whereas the coroutine's own this would
    // dangle.
    QPointer<StorageManagementScreen> self(this);
    try {
        co_await ReaderStorage::cleanDataFolder();
    } catch (const std::exception& e) {
        if (self)
            showSnackBar(this, QStringLiteral("清理失败: ") + QString::fromUtf8(e.what()));
        // After a failure the old size stays on display, as no new measurement is started.
        co_return;
    }
    if (!self)
        co_return;
    // Waits for the new size so that the success message appears with the label already updated.
    // This is another suspension, hence the second check of self.
    co_await _calculateCacheSize();
    if (self)
        showSnackBar(this, QStringLiteral("已清理阅读临时缓存"), 4000);
}

QWidget* buildStorageManagementScreen()
{
    return new StorageManagementScreen;
}

} // namespace veskly
