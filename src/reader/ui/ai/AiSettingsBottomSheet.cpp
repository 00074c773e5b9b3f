/*
 * Shows a form for the AI key, base address and model, tries the entries against the service and
 * stores them through the settings controller. User actions change a few member flags and an
 * optional message, and refresh() then brings the dependent widgets in line, so a handler sets its
 * state first and calls refresh() last. The test and the save read the fields before they first
 * suspend. They hold a guarded pointer to the form, because the sheet can be closed while they
 * wait, and check it before touching members again.
 */
#include "AiSettingsBottomSheet.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/BoomSheet.h"
#include "kit/Icons.h"
#include "kit/PlainText.h"
#include "kit/SnackBar.h"
#include "reader/features/ai/AiService.h"
#include "reader/features/settings/SettingsController.h"
#include "reader/ui/parts/Routes.h"

namespace veskly {

namespace {

const QColor kAccent(0xBC, 0x51, 0x3B);

QLabel* fieldLabel(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

} // namespace

AiSettingsBottomSheet::AiSettingsBottomSheet(SettingsController& settings, AiService& service, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_service(service)
{
    const AppSettings& current = settings.value();
    // One differing value is enough: a stored default address with another model still starts with
    // the section open, so a custom setup is in view at once.
    m_advancedOpen
        = current.aiBaseUrl != AppSettings::defaultAiBaseUrl || current.aiModel != AppSettings::defaultAiModel;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(fieldLabel(QStringLiteral("API Key")));
    auto* keyRow = new QHBoxLayout;
    m_key = new QLineEdit(current.aiApiKey);
    m_key->setObjectName(QStringLiteral("aiKeyField"));
    m_key->setPlaceholderText(QStringLiteral("sk-... 粘贴你的 DeepSeek Key"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setMinimumHeight(40);
    m_eye = new QToolButton;
    m_paste = new QToolButton;
    m_paste->setText(QStringLiteral("粘贴"));
    m_paste->setToolTip(QStringLiteral("从剪贴板粘贴"));
    keyRow->addWidget(m_key, 1);
    keyRow->addWidget(m_eye);
    keyRow->addWidget(m_paste);
    column->addLayout(keyRow);

    m_expander = new QToolButton;
    m_expander->setText(QStringLiteral("服务商与模型（默认 DeepSeek）"));
    m_expander->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_expander->setAutoRaise(true);
    column->addWidget(m_expander);

    // One container for both fields lets refresh() hide them with a single call. Hidden fields
    // keep their text, and testing and saving read them whether the section is open or not.
    m_advanced = new QWidget;
    auto* advanced = new QVBoxLayout(m_advanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->addWidget(fieldLabel(QStringLiteral("接口地址 (Base URL)")));
    m_url = new QLineEdit(current.aiBaseUrl);
    m_url->setPlaceholderText(AppSettings::defaultAiBaseUrl);
    m_url->setMinimumHeight(40);
    advanced->addWidget(m_url);
    advanced->addWidget(fieldLabel(QStringLiteral("模型名称 (Model)")));
    m_model = new QLineEdit(current.aiModel);
    m_model->setPlaceholderText(AppSettings::defaultAiModel);
    m_model->setMinimumHeight(40);
    advanced->addWidget(m_model);
    column->addWidget(m_advanced);

    m_resultBox = new QFrame;
    auto* resultRow = new QHBoxLayout(m_resultBox);
    resultRow->setContentsMargins(12, 10, 12, 10);
    m_resultIcon = new QLabel;
    m_result = plainLabel(); // the server's own words may be in it
    m_result->setWordWrap(true);
    resultRow->addWidget(m_resultIcon);
    resultRow->addWidget(m_result, 1);
    column->addWidget(m_resultBox);

    auto* buttons = new QHBoxLayout;
    m_test = new QPushButton(QStringLiteral("测试连接"));
    m_test->setFixedHeight(50);
    m_save = new QPushButton(QStringLiteral("保存配置"));
    m_save->setFixedHeight(50);
    m_save->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px; "
                       "font-weight: 600; }")
            .arg(kAccent.name()));
    m_test->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 12px; background: transparent; }")
            .arg(kAccent.name()));
    // The stretch factors split the row 2 to 3: of 500 px to share out, the test button gets about
    // 200 and the save button 300.
    buttons->addWidget(m_test, 2);
    buttons->addWidget(m_save, 3);
    column->addLayout(buttons);

    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_hidden = !m_hidden;
        refresh();
    });
    connect(m_paste, &QToolButton::clicked, this, &AiSettingsBottomSheet::pasteFromClipboard);
    connect(m_expander, &QToolButton::clicked, this, &AiSettingsBottomSheet::toggleAdvanced);
    // A QCoro task starts running when it is called and goes on after the returned object is
    // dropped, so the lambda can ignore it.
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    connect(m_save, &QPushButton::clicked, this, [this] { saveConfig(); });
    // Comes last because refresh() dereferences the widgets built above. It gives the eye button
    // its text and the expander its icon, and hides the result box while there is no message.
    refresh();
}

// Derives the look from m_hidden, m_advancedOpen, m_message, m_testPassed and m_testing. It never
// writes to the input fields, so typed text survives however often it runs.
void AiSettingsBottomSheet::refresh()
{
    m_key->setEchoMode(m_hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setText(m_hidden ? QStringLiteral("显示") : QStringLiteral("隐藏"));
    m_eye->setToolTip(m_hidden ? QStringLiteral("显示明文") : QStringLiteral("隐藏密文"));
    m_expander->setIcon(Icons::icon(
        m_advancedOpen ? IconName::chevronLeft : IconName::chevronRight, palette().color(QPalette::WindowText), 16));
    if (m_advancedOpen) // there is no down chevron in the icon set: the right one turned
        m_expander->setIcon(QIcon(Icons::pixmap(IconName::chevronRight, palette().color(QPalette::WindowText), 16)
                                      .transformed(QTransform().rotate(90))));
    m_advanced->setVisible(m_advancedOpen);
    m_resultBox->setVisible(m_message.has_value());
    if (m_message) {
        // The colours and the icon follow m_testPassed, not the text, so code that sets m_message
        // has to set that flag as well.
        const QColor ink = m_testPassed ? QColor(0x2E, 0x7D, 0x32) : QColor(0xC6, 0x28, 0x28);
        const QColor ground = m_testPassed ? QColor(0xE8, 0xF5, 0xE9) : QColor(0xFD, 0xEC, 0xEA);
        m_result->setText(*m_message);
        m_result->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
        m_resultIcon->setPixmap(Icons::pixmap(m_testPassed ? IconName::cloudDone : IconName::warning, ink, 18));
        m_resultBox->setStyleSheet(
            QStringLiteral("QFrame { background: %1; border-radius: 10px; }").arg(ground.name()));
    }
    // The disabled button keeps a second click from starting another test while one is awaited.
    m_test->setEnabled(!m_testing);
    m_test->setText(m_testing ? QStringLiteral("…") : QStringLiteral("测试连接"));
}

void AiSettingsBottomSheet::toggleAdvanced()
{
    m_advancedOpen = !m_advancedOpen;
    refresh();
}

// Replaces the whole key rather than inserting at the cursor. Surrounding blanks and line breaks
// are dropped, and a clipboard with nothing else in it leaves the field as it was.
void AiSettingsBottomSheet::pasteFromClipboard()
{
    const QString text = QApplication::clipboard()->text().trimmed();
    if (text.isEmpty())
        return;
    m_key->setText(text);
    refresh();
}

// Tests what stands in the fields now, saved or not, and stores nothing. The checks run in order:
// an empty key first, then the address, and only then the call that uses the key.
QCoro::Task<> AiSettingsBottomSheet::testConnection()
{
    const QString key = m_key->text().trimmed();
    if (key.isEmpty()) {
        m_message = QStringLiteral("请先输入 API Key");
        m_testPassed = false;
        refresh();
        co_return;
    }
    const QString url = m_url->text().trimmed();
    const QString model = m_model->text().trimmed();
    // A returned problem ends the test here, before the key is handed to the service.
    if (const auto problem = AiService::insecureBaseUrlProblem(url)) {
        m_message = *problem;
        m_testPassed = false;
        refresh();
        co_return;
    }
    // Set before the await so that refresh() locks the button for the whole wait. Clearing the
    // message hides the previous result, which would otherwise seem to belong to this run.
    m_testing = true;
    m_message.reset();
    refresh();
    QPointer<AiSettingsBottomSheet> self(this);
    AiService& service = m_service;
    // A normal return fills ok, a caught exception fills failure. Keeping both outside the try
    // block lets one piece of code below handle either ending.
    std::optional<bool> ok;
    std::optional<QString> failure;
    try {
        auto testing = service.testConnection(key, url, model);
        ok = co_await std::move(testing);
    } catch (const AiError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The form may have been deleted during the await, and from here on members are used.
    if (!self)
        co_return;
    m_testing = false;
    // An exception leaves ok empty, which counts as not passed. So true shows the success text,
    // false the general failure text, and a throw the prefix followed by its own message.
    m_testPassed = ok.value_or(false);
    if (failure)
        m_message = QStringLiteral("连接异常：") + *failure;
    else
        m_message
            = m_testPassed ? QStringLiteral("连接成功，模型响应正常！") : QStringLiteral("连接失败，请检查 Key 或网络");
    refresh();
}

// Unlike testConnection(), this does not ask for a key: a cleared field reaches setAiConfig() as
// an empty string. No successful test is needed before saving either.
QCoro::Task<> AiSettingsBottomSheet::saveConfig()
{
    const QString key = m_key->text().trimmed();
    const QString url = m_url->text().trimmed();
    const QString model = m_model->text().trimmed();
    // Stored, the key would go out in clear with every later question.
    if (const auto problem = AiService::insecureBaseUrlProblem(url)) {
        m_message = *problem;
        m_testPassed = false;
        // The problem lies in the address, so its section is opened for the reader to see the
        // field next to the message.
        m_advancedOpen = true;
        refresh();
        co_return;
    }
    QPointer<AiSettingsBottomSheet> self(this);
    SettingsController& settings = m_settings;
    // The named task lives in the coroutine frame, so it lasts across the suspension below.
    auto saving = settings.setAiConfig(key, url, model);
    co_await std::move(saving);
    if (!self)
        co_return;
    // Emitted before the sheet is closed, while the form still sits in its frame.
    Q_EMIT saved();
    if (BoomSheet* sheet = BoomSheet::of(this)) {
        // The window is fetched before close(), since the sheet should not be asked for anything
        // afterwards. The guarded pointer covers the case that the window itself goes away, and
        // then no notice is shown.
        const QPointer<QWidget> context = sheet->window();
        sheet->close();
        if (context)
            showSnackBar(context, QStringLiteral("AI 配置已保存"), 1000);
    }
}

// Reports no outcome. A caller that needs to know whether a key is there now has to ask the
// settings after awaiting this.
QCoro::Task<> AiSettingsBottomSheet::show(QWidget* context)
{
    BoomSheetOptions options;
    options.title = title;
    options.subtitle = subtitle;
    options.titleIcon = IconName::sparkle;
    options.closable = BoomClosable::dismissible;
    const BoomContentBuilder builder = [](BoomSheet&) -> QWidget* {
        return new AiSettingsBottomSheet(settingsControllerProvider(), AiService::instance());
    };
    co_await showBoomSheet(context, builder, options);
}

// Not a coroutine itself: it passes on the task of show(), so awaiting either is the same.
QCoro::Task<> showAiSettingsSheet(QWidget* context)
{
    return AiSettingsBottomSheet::show(context);
}

} // namespace veskly
