#pragma once

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "account/config/OrvellAccountConfig.h"
#include "account/services/FeedbackScreenshots.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;

namespace veskly {

class PageBar;
class AccountTextField;
class BusyButton;
class FeedbackService;
class RoundedCard;

// The feedback page "意见反馈": a problem report or a product suggestion with a title, details, a way
// to reply, up to three screenshots and, for a problem report, an excerpt of the local log. Its title
// bar leads to the history of earlier reports.
class FeedbackScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleMax = 30;
    static constexpr int kContentMax = 500;
    static constexpr int kContactMax = 50;

    explicit FeedbackScreen(QWidget* parent = nullptr);
    ~FeedbackScreen() override;

    int kind() const { return m_kind; }
    // A tap on a kind card: the other kind is chosen; choosing a suggestion ticks the log option.
    void chooseKind(int kind);
    bool attachLogs() const { return m_attachLogs; }
    void setAttachLogs(bool attach);
    bool isSubmitting() const { return m_submitting; }
    const QList<PickedFeedbackImage>& screenshots() const { return m_screenshots; }

    PageBar* pageBar() const { return m_bar; }
    AccountTextField* titleField() const { return m_title; }
    QPlainTextEdit* contentEdit() const { return m_content; }
    AccountTextField* contactField() const { return m_contact; }
    QCheckBox* logOption() const { return m_logOption; }
    BusyButton* submitButton() const { return m_submit; }

    // The add tile: asks the image picker for as many images as there are free places.
    QCoro::Task<> pickImages();
    void removeScreenshot(int index);
    QCoro::Task<> submit();
    void openHistory();
    void openForm();
    void openMail();
    // "发送日志文件": the readable log with a header, handed to the share layer.
    QCoro::Task<> exportLog();

    // "mailto:<address>?subject=<product>意见反馈&body=…", subject and body percent-encoded.
    static QString mailLink(const OrvellAccountConfig& config);

Q_SIGNALS:
    void screenshotsChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyKind();
    void rebuildScreenshots();
    void setSubmitting(bool submitting);
    QCoro::Task<> prefillContact();
    void message(const QString& text);

    int m_kind = 0;
    bool m_attachLogs = true;
    bool m_submitting = false;
    bool m_focused = false;
    QList<PickedFeedbackImage> m_screenshots;
    PageBar* m_bar = nullptr;
    RoundedCard* m_kindCards[2] = { nullptr, nullptr };
    QLabel* m_kindLabels[2] = { nullptr, nullptr };
    AccountTextField* m_title = nullptr;
    QPlainTextEdit* m_content = nullptr;
    AccountTextField* m_contact = nullptr;
    QHBoxLayout* m_shotsRow = nullptr;
    QWidget* m_shotsBox = nullptr;
    QCheckBox* m_logOption = nullptr;
    BusyButton* m_submit = nullptr;
};

} // namespace veskly
