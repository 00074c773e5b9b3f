#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

#include "kit/Icons.h"
#include "reader/ui/parts/SettingsSelectBottomSheet.h"

class QHBoxLayout;
class QLabel;

namespace veskly {

// The hues of the rows' icon badges; they keep them in both themes.
namespace tilehue {
inline const QColor accent { 0xBC, 0x51, 0x3B };
inline const QColor blue { 0x3F, 0x7F, 0xD9 };
inline const QColor amber { 0xD9, 0x9A, 0x2B };
inline const QColor violet { 0x8A, 0x63, 0xD2 };
inline const QColor teal { 0x2E, 0x9E, 0x8F };
inline const QColor green { 0x4C, 0x9A, 0x52 };
inline const QColor grey { 0x7D, 0x85, 0x80 };
} // namespace tilehue

// What a row does at its right end and on a click.
enum class TileType { normal, switchTile, navigation, select };

// The switch of a switch row. It shows a value it is given and never flips itself: a click only
// asks for the other value.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn)
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return QSize(44, 26); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
};

// One row of a settings page: an icon on a tinted badge, the title with an optional second line,
// and the part of its kind at the right. The row is one click target.
class SettingsTile : public QFrame {
    Q_OBJECT
public:
    SettingsTile(TileType type, IconName icon, QColor iconColor, const QString& title, QWidget* parent = nullptr);

    TileType type() const { return m_type; }
    QString title() const;
    QString subtitle() const;
    void setSubtitle(const std::optional<QString>& subtitle);
    // Shown at the right of a normal row.
    void setTrailing(QWidget* trailing);
    void setOnTap(std::function<void()> onTap);

    void setSwitchValue(bool on);
    bool switchValue() const { return m_switchValue; }
    void setOnChanged(std::function<void(bool)> onChanged);
    SettingsSwitch* switchButton() const { return m_switch; }

    void setSelectValue(QVariant value);
    QVariant selectValue() const { return m_selectValue; }
    void setItems(QList<SettingsSelectItem> items);
    void setOnSelected(std::function<void(const QVariant&)> onSelected);

    // Shown before the chevron or the unfold icon.
    void setValueText(const std::optional<QString>& text);
    QString valueText() const;

    // What a click on the row does (also what the tests press).
    void activate();
    // Whether a click does anything at all.
    bool reacts() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> openSelectSheet();
    void restyle();
    void refreshState();

    TileType m_type;
    IconName m_icon;
    QColor m_iconColor;
    QLabel* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_value = nullptr;
    QLabel* m_glyph = nullptr; // the chevron or the unfold icon
    SettingsSwitch* m_switch = nullptr;
    QHBoxLayout* m_row = nullptr;
    QPointer<QWidget> m_trailing;
    std::function<void()> m_onTap;
    bool m_switchValue = false;
    std::function<void(bool)> m_onChanged;
    QVariant m_selectValue;
    QList<SettingsSelectItem> m_items;
    std::function<void(const QVariant&)> m_onSelected;
    bool m_hover = false;
    bool m_pressed = false;
};

} // namespace veskly
