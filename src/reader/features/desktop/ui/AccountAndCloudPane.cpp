/*
 * Builds a settings pane with a fixed title above a scrolling column, which holds the caller's
 * account header and a card with the cloud drive entry. Colours that depend on the theme are
 * applied by restyle(), once after construction and again on each theme change.
 */
#include "reader/features/desktop/ui/AccountAndCloudPane.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "account/cloud/CloudBackendFactory.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/CloudSyncEntryTile.h"
#include "platform/widgets/StyleColor.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

class AccountAndCloudPane : public QWidget {
public:
    explicit AccountAndCloudPane(QWidget* accountHeader)
    {
        setObjectName(QStringLiteral("AccountAndCloudPane"));
        // Makes the pane paint the Window colour that restyle() puts in its palette.
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_title = new QLabel(QStringLiteral("账号与云盘"), this);
        m_title->setObjectName(QStringLiteral("AccountAndCloudTitle"));
        QFont bold = m_title->font();
        bold.setPixelSize(18);
        bold.setWeight(QFont::Bold);
        m_title->setFont(bold);
        m_title->setContentsMargins(24, 18, 24, 10);
        layout->addWidget(m_title);

        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(24, 4, 24, 24);
        column->setSpacing(10);
        // The header may be null, and the column then starts with the cloud group. Otherwise the
        // layout reparents it to the content widget, so the pane owns it from here on.
        if (accountHeader)
            column->addWidget(accountHeader);
        column->addSpacing(8);
        m_groupTitle = new QLabel(QStringLiteral("云盘凭据与多端同步"), content);
        m_groupTitle->setObjectName(QStringLiteral("CloudGroupTitle"));
        column->addWidget(m_groupTitle);
        m_group = new RoundedCard(content);
        m_group->setObjectName(QStringLiteral("CloudGroup"));
        auto* groupColumn = new QVBoxLayout(m_group);
        groupColumn->setContentsMargins(4, 4, 4, 4);
        CloudConnectionTest test
            = [](std::shared_ptr<const CloudProviderAdapter> provider, CloudCredential credential) {
                  return testCloudConnection(std::move(provider), std::move(credential));
              };
        groupColumn->addWidget(new CloudSyncEntryTile(std::move(test), QStringLiteral("配置同步网盘"), m_group));
        column->addWidget(m_group);
        column->addStretch(1);

        auto* scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area takes ownership of the content, which was created without a parent.
        scroll->setWidget(content);
        scroll->viewport()->setAutoFillBackground(false);
        // Must follow setWidget(), which turns this property on. With it and the viewport's fill
        // off, the pane's own background shows through.
        content->setAutoFillBackground(false);
        layout->addWidget(scroll, 1);
        // Runs after the group title and the card exist, because it dereferences both.
        restyle();
        connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
    }

private:
    void restyle()
    {
        const bool dark = ActiveTheme::current().isDark();
        const OrvellAccountTheme theme = accountTheme();
        // Edits a copy of the current palette, so roles other than Window keep their colours.
        QPalette p = palette();
        p.setColor(QPalette::Window, dark ? QColor(0xFF141312) : QColor(0xFFF7F7F8));
        setPalette(p);
        m_groupTitle->setStyleSheet(
            QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(cssColor(theme.textSecondary(dark))));
        m_group->setColors(theme.cardColor(dark), theme.softBorder(dark), 14);
    }

    QLabel* m_title;
    QLabel* m_groupTitle;
    RoundedCard* m_group;
};

} // namespace

// The pane is returned without a parent; the caller has to place it in a layout or delete it.
QWidget* accountAndCloudPane(QWidget* accountHeader)
{
    return new AccountAndCloudPane(accountHeader);
}

} // namespace veskly
