#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "platform/Clock.h"

class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace veskly {

class ElidedLabel;

// A turning ring, for work under way.
class SyncSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SyncSpinner(int size, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QTimer* m_timer = nullptr;
    int m_angle = 0;
    std::optional<QColor> m_color;
};

// The settings row of the sync state. Takes no space while cloud sync is not configured. Without
// a tap action of its own, a tap opens the sync history.
class SyncStatusTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit SyncStatusTile(QString title, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QString statusText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh(bool rereadTime);

    QString m_title;
    std::function<void()> m_onTap;
    std::optional<QDateTime> m_lastSync;
    SyncSpinner* m_spinner;
};

// A one-line strip at the top of the bookshelf while a sync runs and for 4 s after it ends.
class HomeSyncIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int holdMs = 4000;
    explicit HomeSyncIndicator(QWidget* parent = nullptr);
    bool isShown() const { return m_visible; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void apply();
    void setShown(bool visible);

    bool m_visible = false;
    OneShotTimer m_hide;
    SyncSpinner* m_spinner;
    QPropertyAnimation* m_animation;
};

// "同步历史": the current state with a sync button, and this device's runs of the last 30 days.
class SyncHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncHistoryPage(QWidget* parent = nullptr);

private:
    void reload();
    void refreshCard();

    bool m_runSeen = false;
    QLabel* m_cardIcon;
    SyncSpinner* m_cardSpinner;
    QLabel* m_cardText;
    QPushButton* m_button;
    QLabel* m_caption;
    QWidget* m_records;
    QVBoxLayout* m_recordRows;
};

} // namespace veskly
