#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

#include "account/config/OrvellAccountTheme.h"
#include "account/models/AppVersionConfig.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace veskly {

// What the user chose in the update sheet.
enum class UpdateSheetAction { update, later, ignore };

// The update sheet's content: the offered version, its change notes, and "立即更新". The forced form
// has no close button and no way to postpone; the optional one adds "稍后再说" and "忽略此版本".
class UpdatePromptSheet : public QWidget {
    Q_OBJECT
public:
    UpdatePromptSheet(AppVersionConfig version, OrvellAccountTheme theme, bool forced, QWidget* parent = nullptr);

    // "v" + the name, or "v" + the code when the name is empty.
    static QString versionText(const AppVersionConfig& version);
    // The change notes as lines: trimmed, without a leading list marker, empty ones dropped.
    static QStringList normalizeChangelogLines(const QString& text);

    QPushButton* updateButton() const { return m_update; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void finish(UpdateSheetAction action);
    QWidget* m_body = nullptr;
    QPushButton* m_update = nullptr;
};

// The floating card that announces an optional newer version. A click anywhere but on its close
// button expands it into the update sheet.
class UpdateBar : public QWidget {
    Q_OBJECT
public:
    UpdateBar(AppVersionConfig version, OrvellAccountTheme theme, std::function<void()> onExpand,
        std::function<void()> onDismiss, QWidget* parent = nullptr);

    QToolButton* closeButton() const { return m_close; }
    QLabel* titleLabel() const { return m_title; }

    // Starts the entrance: 250 ms later it slides up by its own height and fades in over 320 ms.
    void playEntrance();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppVersionConfig m_version;
    OrvellAccountTheme m_theme;
    std::function<void()> m_onExpand;
    QLabel* m_title = nullptr;
    QToolButton* m_close = nullptr;
    QVariantAnimation* m_entrance = nullptr;
    double m_progress = 1.0;
};

} // namespace veskly

Q_DECLARE_METATYPE(veskly::UpdateSheetAction)
