/*
 * Stacks the given rows in one rounded card under an optional title and puts a thin line between
 * neighbours. Each line watches the row above it through an event filter, so hiding or showing a
 * row at run time carries its line along without the group taking part. Colours are applied in one
 * place, once at the end of construction and again on each theme change.
 */
#include "reader/ui/parts/SettingsGroup.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kit/PageParts.h"
#include "reader/core/AppTheme.h"

namespace veskly {

namespace {

// A divider that hides itself when the row above it takes no space (the sync row without sync).
class RowDivider : public QFrame {
public:
    // The height stays at one pixel; only visibility follows the row above.
    RowDivider(QWidget* above, QWidget* parent)
        : QFrame(parent)
        , m_above(above)
    {
        setFixedHeight(1);
        above->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The ToParent events tell of the row's own flag being changed. Plain Show and Hide events
        // also arrive when the whole page appears or disappears, which must not alter the divider.
        if (watched == m_above && event->type() == QEvent::ShowToParent)
            show();
        else if (watched == m_above && event->type() == QEvent::HideToParent)
            hide();
        // False lets the row go on to handle the event itself.
        return false;
    }

private:
    // Only compared with the event's sender after construction.
    QWidget* m_above;
};

} // namespace

SettingsGroup::SettingsGroup(const QString& title, QList<QWidget*> rows, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_card(new QFrame(this))
    , m_rows(std::move(rows))
{
    setObjectName(QStringLiteral("SettingsGroup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_title->setObjectName(QStringLiteral("SettingsGroupTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(AppTextStyles::sized(13, QFont::DemiBold));
    m_title->setContentsMargins(4, 0, 0, 0);
    m_title->setVisible(!title.isEmpty());
    column->addWidget(m_title);

    m_card->setObjectName(QStringLiteral("SettingsGroupCard"));
    auto* cardColumn = new QVBoxLayout(m_card);
    // One pixel on each side keeps the rows off the card's border.
    cardColumn->setContentsMargins(1, 1, 1, 1);
    cardColumn->setSpacing(0);
    for (int i = 0; i < m_rows.size(); ++i) {
        // The layout makes the card the row's parent, so the group owns its rows from here on.
        cardColumn->addWidget(m_rows[i]);
        if (i + 1 < m_rows.size()) {
            // Under the row texts: the icon badge takes the first 52.
            auto* line = new QHBoxLayout;
            line->setContentsMargins(52, 0, 0, 0);
            // isHidden() is also true for a row that was merely never shown, so the test below
            // asks for the explicit flag as well.
            auto* divider = new RowDivider(m_rows[i], m_card);
            // A row hidden before it came here (the sync row without sync) takes its divider along.
            if (m_rows[i]->testAttribute(Qt::WA_WState_ExplicitShowHide) && m_rows[i]->isHidden())
                divider->hide();
            m_dividers << divider;
            line->addWidget(divider);
            cardColumn->addLayout(line);
        }
    }
    column->addWidget(m_card);
    // Has to follow the loop, as it colours the dividers gathered there.
    restyle();
    connect(&ActiveTheme::instance(), &ActiveTheme::changed, this, [this] { restyle(); });
}

QString SettingsGroup::title() const
{
    return m_title->text();
}

void SettingsGroup::restyle()
{
    const AppColorScheme& c = ActiveTheme::colors();
    const bool dark = ActiveTheme::current().isDark();
    setTextColor(m_title, c.onSurfaceVariant);
    // The id selector confines border and background to the card; without it the rows inside would
    // take them on too.
    m_card->setStyleSheet(
        QStringLiteral("#SettingsGroupCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(cssColor(dark ? c.surfaceContainerLow : c.surfaceContainerLowest), cssColor(c.outlineVariant)));
    for (QFrame* divider : m_dividers)
        divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(c.outlineVariant)));
}

} // namespace veskly
