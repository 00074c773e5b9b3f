#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "reader/features/agent/snapshot/AgentPrompt.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veskly {

// "AI Agent 接入": the prompt that hands the user's own drive to an outside agent (secret masked
// on screen, whole only in the clipboard), and the snapshot push on request.
class AgentAccessScreen : public QWidget {
    Q_OBJECT
public:
    explicit AgentAccessScreen(QWidget* parent = nullptr);

    // The prompt as copied (none while there is nothing to hand over).
    std::optional<QString> prompt() const;

private:
    struct Config {
        std::optional<AgentCloudInfo> info;
        std::optional<QString> blocked;
        std::optional<QDateTime> lastPush;
    };
    QCoro::Task<> _loadAgentConfig();
    QCoro::Task<> _copy();
    QCoro::Task<> _pushNow();
    void _show(const Config& config);
    void restyle();

    QVBoxLayout* m_middle = nullptr;
    QWidget* m_body = nullptr;
    QPushButton* m_push = nullptr;
    QLabel* m_lastPush = nullptr;
    std::optional<Config> m_config;
    bool m_pushing = false;
};

} // namespace veskly
