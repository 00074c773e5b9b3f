#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veskly {

class AiService;
class SettingsController;

// The AI provider form: API key, base URL, model, a connection test and save. Opened in the shared
// sheet frame by show(); the key goes only to SettingsController, which keeps it in the secure
// store.
class AiSettingsBottomSheet : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("AI 辅助阅读配置");
    static inline const QString subtitle = QStringLiteral(
        "用于阅读时长按选词查询、诗词典故与长句释义。默认兼容 DeepSeek 官方或兼容接口，密钥仅保存在本地设备。");

    AiSettingsBottomSheet(SettingsController& settings, AiService& service, QWidget* parent = nullptr);

    // Completes when the sheet closes, saved or not.
    static QCoro::Task<> show(QWidget* context);

    QLineEdit* keyField() const { return m_key; }
    QLineEdit* urlField() const { return m_url; }
    QLineEdit* modelField() const { return m_model; }
    QToolButton* eyeButton() const { return m_eye; }
    QToolButton* pasteButton() const { return m_paste; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* resultLabel() const { return m_result; }
    bool isAdvancedOpen() const { return m_advancedOpen; }
    bool isTesting() const { return m_testing; }
    bool testPassed() const { return m_testPassed; }

    void toggleAdvanced();
    void pasteFromClipboard();
    QCoro::Task<> testConnection();
    QCoro::Task<> saveConfig();

Q_SIGNALS:
    void saved();

private:
    void refresh();

    SettingsController& m_settings;
    AiService& m_service;
    QLineEdit* m_key;
    QLineEdit* m_url;
    QLineEdit* m_model;
    QToolButton* m_eye;
    QToolButton* m_paste;
    QToolButton* m_expander;
    QWidget* m_advanced;
    QWidget* m_resultBox;
    QLabel* m_resultIcon;
    QLabel* m_result;
    QPushButton* m_test;
    QPushButton* m_save;
    bool m_hidden = true;
    bool m_advancedOpen = false;
    bool m_testing = false;
    std::optional<QString> m_message;
    bool m_testPassed = false;
};

} // namespace veskly
