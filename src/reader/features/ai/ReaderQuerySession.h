#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "AiService.h"
#include "reader/data/AiThread.h"

namespace veskly {

class SettingsController;

// What the companion is opened on; fixed for the life of one sheet.
struct ReaderQueryInputs {
    QString text;
    QString bookTitle;
    QString chapterTitle;
    std::optional<QString> contextPrefix;
    std::optional<QString> contextSuffix;
    std::optional<AiThread> existingThread;
    std::function<QCoro::Task<>(AiThread)> onPersistThread;
};

// One line of the conversation as shown.
struct QueryLine {
    AiRole role = AiRole::assistant;
    QString content;
    std::optional<QString> mode; // on answers: the query mode they were asked under
};

// The companion's conversation: asks, streams, retries and builds the thread it hands to the
// save callback. The sheet only draws it.
class ReaderQuerySession : public QObject {
    Q_OBJECT
public:
    ReaderQuerySession(ReaderQueryInputs inputs, SettingsController& settings,
        AiService& service = AiService::instance(), QObject* parent = nullptr);
    ~ReaderQuerySession() override;

    static inline const QString persistFailedMessage = QStringLiteral("AI 对话保存失败，请稍后重试");

    const ReaderQueryInputs& inputs() const { return m_inputs; }
    const QList<QueryLine>& lines() const { return m_lines; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    const QStringList& suggestions() const { return m_suggestions; }
    const std::optional<AiThread>& currentThread() const { return m_thread; }
    bool barShown() const { return m_barShown; }
    bool hasKey() const;
    bool canSend() const;
    bool showsSuggestions() const;

    // After the first frame: the first answer, unless a thread is shown or no key is set.
    void startQueryIfConfigured();
    void executeFirstRound();
    void sendFollowUp(const QString& text);
    // The retry of the answer on line `index`.
    void retry(int index);
    // The sheet has closed: the running answer is dropped and later events are ignored.
    void close();

    QString buildInitialUserContent() const;
    QList<AiChatMessage> followUpMessages() const;

Q_SIGNALS:
    void changed();
    void scrollToBottomRequested(bool force);
    // A follow-up went out: the field is cleared and loses the focus.
    void followUpSent();
    void persistFailed(const QString& message);

private:
    void listen(AiStream stream);
    void onDelta(const QString& delta);
    void onError(const QString& error);
    void onDone(bool finished);
    void landFirstExplanation(const QString& text, const std::optional<QString>& mode, bool complete);
    void appendThreadMessage(AiRole role, const QString& text, bool complete, const std::optional<QString>& mode);
    void retryFollowUp(int index);
    void persistCurrentThread();
    void cancelRunning();
    void updateBar();
    QString currentModeCode() const;

    ReaderQueryInputs m_inputs;
    SettingsController& m_settings;
    AiService& m_service;
    QList<QueryLine> m_lines;
    QString m_buffer;
    std::optional<AiThread> m_thread;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    QStringList m_suggestions;
    std::shared_ptr<AiSubscription> m_subscription;
    bool m_barShown = false;
    bool m_closed = false;
};

} // namespace veskly
