#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/features/mine/MineStatsSnapshot.h"
#include "reader/ui/mine/CardButton.h"
#include "reader/ui/parts/SettingsPage.h"

namespace veskly {

class AccountHeaderCard;
class SettingsTile;
class SyncStatusTile;

// The reading card of the mine page: streak, total hours and marks, a click away from the
// statistics page.
class MineReadingCard : public CardButton {
    Q_OBJECT
public:
    explicit MineReadingCard(QWidget* parent = nullptr);
    void setSnapshot(const MineStatsSnapshot& snapshot);
    const MineStatsSnapshot& snapshot() const { return m_snapshot; }
    // The three figures as shown: streak, hours, marks.
    QStringList figures() const;

    QSize sizeHint() const override { return QSize(360, 132); }
    QSize minimumSizeHint() const override { return QSize(240, 132); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MineStatsSnapshot m_snapshot;
};

// "我的", the third tab of the narrow layout: the account card, the reading figures, the entries to
// cloud sync, the agent page and storage, and feedback with the about page.
class MineScreen : public SettingsPage {
    Q_OBJECT
public:
    explicit MineScreen(QWidget* parent = nullptr);

    // Loads the figures and the version again, keeping the old figures until the new ones arrive.
    void refresh();

    AccountHeaderCard* accountCard() const { return m_account; }
    MineReadingCard* readingCard() const { return m_reading; }
    SyncStatusTile* syncTile() const { return m_sync; }
    SettingsTile* tile(const QString& title) const;
    QString versionText() const { return m_version; }
    bool isLoading() const { return m_loading; }

    QCoro::Task<> openSettings();
    QCoro::Task<> openReadingStats();
    void syncNow();

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<> fetchStats();
    void loadVersion();

    AccountHeaderCard* m_account;
    MineReadingCard* m_reading;
    SyncStatusTile* m_sync;
    QList<SettingsTile*> m_tiles;
    QString m_version;
    bool m_loading = false;
    int m_generation = 0;
};

} // namespace veskly
