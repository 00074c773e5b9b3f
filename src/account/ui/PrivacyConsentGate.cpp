/*
 * Decides at start-up whether the program's view may be built or a consent page has to come first.
 * The constructor goes straight to checkAgreed(), which reads the stored flag and then calls
 * either showChild() or showPage(). From the page, agree() writes the same flag, waits for the
 * held-back start work and only then swaps the page for the child, while showDisagreeConfirm() may
 * end the program. Both paths share m_config and m_storage, which checkAgreed() must have filled
 * before agree() can write. A change between light and dark rebuilds the page as long as consent
 * is open.
 */
#include "account/ui/PrivacyConsentGate.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

#include "account/lifecycle/OrvellAccount.h"
#include "account/providers/AccountContainer.h"
#include "account/services/SessionStorage.h"
#include "account/ui/AccountWidgets.h"
#include "account/ui/OrvellAvatar.h"
#include "account/utils/AccountErrors.h"
#include "account/utils/OrvellBrowser.h"
#include "kit/BoomSheet.h"
#include "kit/ConfirmSheet.h"
#include "platform/StyleColor.h"

namespace veskly {

namespace {

// Upper limits for the block with the texts and buttons, not a fixed size: in a smaller window the
// block shrinks and the texts scroll.
constexpr int kPageWidth = 460;
constexpr int kPageHeight = 600;

// One link card of the consent page: icon, label, and an open-in-new mark at the far end.
RoundedCard* agreementEntry(IconName icon, const QString& label, const QString& url, QWidget* parent)
{
    auto* card = new RoundedCard(parent);
    card->setObjectName(QStringLiteral("AgreementEntry"));
    card->setCursor(Qt::PointingHandCursor);
    card->setAccessibleName(label);
    const bool dark = isDarkTheme(parent);
    const QPalette palette = parent->palette();
    // The low surface container: a step off the page colour.
    const QColor fill = dark ? palette.color(QPalette::Window).lighter(125) : QColor::fromRgb(0xF6, 0xF6, 0xF7);
    // The border is the palette's mid-light colour at half opacity, and 12 is the corner radius.
    card->setColors(fill, withOpacity(palette.color(QPalette::Midlight), 0.5), 12);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    const OrvellAccountTheme theme = accountTheme();
    auto* leading = new QLabel(card);
    leading->setPixmap(Icons::pixmap(icon, theme.primary, 20, card->devicePixelRatioF()));
    row->addWidget(leading);
    // The label takes the stretch, which pushes the open-in-new mark to the far end however short
    // the text is.
    row->addWidget(accountText(label, 14, QFont::Medium, card), 1);
    auto* trailing = new QLabel(card);
    trailing->setPixmap(
        Icons::pixmap(IconName::openInNew, palette.color(QPalette::PlaceholderText), 16, card->devicePixelRatioF()));
    row->addWidget(trailing);
    // The address and label are captured by value because the click comes long after this function
    // has returned. With an empty address the card is still shown, but a click does nothing.
    QObject::connect(card, &RoundedCard::clicked, card, [url, label] {
        if (!url.isEmpty())
            runUnawaited(OrvellBrowser::open(url, LinkOrigin::program, label));
    });
    return card;
}

} // namespace

PrivacyConsentGate::PrivacyConsentGate(ChildBuilder childBuilder, QWidget* parent)
    : StartupGate("PrivacyConsentGate", std::move(childBuilder), parent)
{
    // The function is static and so shared by all gates; it is filled only when empty, which keeps
    // a replacement installed before the gate was constructed.
    if (!exitProcess)
        exitProcess = [](int status) { QCoreApplication::exit(status); };
    checkAgreed();
}

// Defined here because the header only forward-declares SessionStorage, and the unique_ptr member
// needs the complete type to delete it.
PrivacyConsentGate::~PrivacyConsentGate() = default;

void PrivacyConsentGate::checkAgreed()
{
    // Stays false unless the read succeeds, so an exception below leads to the consent page and
    // never to the child.
    bool agreed = false;
    try {
        m_config = OrvellAccount::config();
        if (AccountContainer* container = OrvellAccount::container()) {
            // Borrowed from the container; m_storage never owns what it points to. In the other
            // branch m_ownStorage keeps the object alive for as long as the gate.
            m_storage = &container->sessionStorageProvider();
        } else {
            m_ownStorage = std::make_unique<SessionStorage>();
            m_storage = m_ownStorage.get();
        }
        // agree() builds its key with the same function from the same configuration, so what it
        // writes is what the next start reads here.
        agreed = m_storage->getFlag(OrvellAccount::consentFlagKey(*m_config));
    } catch (...) {
        std::fprintf(stderr, "[PrivacyConsentGate] check agreed error: %s\n", qPrintable(describeCurrentException()));
    }
    // Set after a failed read too: it means that the check has ended, not that it succeeded.
    m_loaded = true;
    m_agreed = agreed;
    if (agreed) {
        showChild();
        return;
    }
    showPage();
}

void PrivacyConsentGate::showPage()
{
    // deleteLater() removes the old page only when control is back in the event loop, so it is
    // hidden first; otherwise both pages would share the layout for a moment.
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // Remembers which theme the page is built for. changeEvent() compares against it, so a palette
    // change that stays within light or within dark does not rebuild the page.
    m_pageDark = isDarkTheme(this);
    m_page = buildPage(m_config.value_or(OrvellAccountConfig {}));
    layout()->addWidget(m_page);
}

void PrivacyConsentGate::changeEvent(QEvent* event)
{
    StartupGate::changeEvent(event);
    // The theme arrives with the settings, often after the page was built: build it again in the
    // theme's colours.
    if (event->type() == QEvent::PaletteChange && m_page && !m_agreed && isDarkTheme(this) != m_pageDark)
        showPage();
}

QWidget* PrivacyConsentGate::buildPage(const OrvellAccountConfig& config)
{
    const OrvellAccountTheme theme = config.theme;
    const bool dark = isDarkTheme(this);
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("PrivacyConsentPage"));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, theme.backgroundColor(dark));
    // The palette is set on the page and not on the gate, so building a page does not send the
    // gate another PaletteChange.
    page->setPalette(pal);

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* column = new QWidget(page);
    auto* content = new QVBoxLayout(column);
    content->setContentsMargins(28, 0, 28, 0);
    content->setSpacing(0);

    auto* scrolled = new QWidget(column);
    auto* lines = new QVBoxLayout(scrolled);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addSpacing(32);
    auto* icon = new AppIconView(config.iconAsset, theme.primary, theme.radius, 76, scrolled);
    lines->addWidget(icon, 0, Qt::AlignHCenter);
    lines->addSpacing(20);
    QLabel* name = accountText(config.appName, 22, QFont::Bold, scrolled);
    name->setAlignment(Qt::AlignHCenter);
    lines->addWidget(name);
    lines->addSpacing(32);
    lines->addWidget(accountText(QStringLiteral("隐私政策与用户协议"), 17, QFont::DemiBold, scrolled));
    lines->addSpacing(12);
    QLabel* intro = accountText(QStringLiteral("欢迎使用") + config.appName
            + QStringLiteral("。在使用前，请您仔细阅读并同意以下协议。我们将依法收集、使用和保护您的个人信息。"),
        14, QFont::Normal, scrolled);
    setTextColor(intro, theme.textSecondary(dark));
    lines->addWidget(intro);
    lines->addSpacing(20);
    lines->addWidget(agreementEntry(IconName::file, QStringLiteral("用户协议"), config.agreementUrl(), scrolled));
    lines->addSpacing(10);
    lines->addWidget(agreementEntry(IconName::privacy, QStringLiteral("隐私政策"), config.privacyUrl(), scrolled));
    // Takes up spare height below the cards, so the texts stay at the top of the scroll area.
    lines->addStretch(1);

    auto* scroll = new QScrollArea(column);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(scrolled);
    // Neither the viewport nor its content paints a background, so the page colour shows through.
    // QScrollArea::setWidget() turns auto-fill on for the widget it gets, which is why it is
    // switched off after that call.
    scroll->viewport()->setAutoFillBackground(false);
    scrolled->setAutoFillBackground(false);
    content->addWidget(scroll, 1);

    content->addSpacing(16);
    // Points into the current page and is set anew by each rebuild, so agree() reaches the button
    // that is on screen.
    m_agreeButton = new BusyButton(QStringLiteral("同意并继续"), column);
    m_agreeButton->setObjectName(QStringLiteral("ConsentAgree"));
    m_agreeButton->setColor(theme.primary);
    m_agreeButton->setRadius(13.5);
    content->addWidget(m_agreeButton);
    content->addSpacing(12);
    auto* disagree = new QPushButton(QStringLiteral("不同意"), column);
    disagree->setObjectName(QStringLiteral("ConsentDisagree"));
    disagree->setCursor(Qt::PointingHandCursor);
    disagree->setMinimumHeight(44);
    disagree->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 14px; font-weight: 400; }")
                                .arg(cssColor(theme.textSecondary(dark))));
    content->addWidget(disagree);
    content->addSpacing(8 + 16);

    // A phone-sized block in the middle of the window: its buttons stay in one place whatever the
    // window's size, below the texts.
    column->setMaximumSize(kPageWidth, kPageHeight);
    // The column's stretch of 100 against 1 on each side gives it nearly all the room until it
    // reaches its maximum; the rest is split evenly. In a window 1000 wide the column gets 460 and
    // each side about 270.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row, 100);
    outer->addStretch(1);

    QPointer<PrivacyConsentGate> self(this);
    connect(m_agreeButton, &QPushButton::clicked, this, [self] {
        if (self)
            runUnawaited(self->agree());
    });
    connect(disagree, &QPushButton::clicked, this, [self] {
        if (self)
            runUnawaited(self->showDisagreeConfirm());
    });
    return page;
}

QCoro::Task<> PrivacyConsentGate::agree()
{
    // A second call after consent ends here, so neither the flag nor the start work is repeated.
    if (!m_config || !m_storage || m_agreed)
        co_return;
    // The gate can be destroyed during either wait below, so its members are touched afterwards
    // only when this pointer still holds.
    QPointer<PrivacyConsentGate> self(this);
    const QString key = OrvellAccount::consentFlagKey(*m_config);
    m_agreeButton->setBusy(true);
    try {
        co_await m_storage->setFlag(key);
    } catch (...) {
        // The page stays up, and its button can be pressed again for another try.
        if (self)
            self->m_agreeButton->setBusy(false);
        throw;
    }
    // The start work the launch held back runs before the home view is built.
    co_await OrvellAccount::consentGiven();
    if (!self)
        co_return;
    // Set before the page goes: m_page stays non-null until the deferred deletion runs, and
    // without this flag a theme change in between could build the page again.
    m_agreed = true;
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    showChild();
}

QCoro::Task<> PrivacyConsentGate::showDisagreeConfirm()
{
    ConfirmRequest request;
    request.title = QStringLiteral("提示");
    request.text = QStringLiteral("不同意将无法使用本应用，确定退出？");
    request.confirmLabel = QStringLiteral("退出");
    request.cancelLabel = QStringLiteral("再想想");
    request.textObjectName = QStringLiteral("ConsentLeaveText");
    request.textMargins = QMargins(0, 4, 0, 20);
    // After this wait only the static exitProcess is used and no member of the gate, so the gate
    // need not have outlived the sheet.
    const bool leave = co_await askToConfirm(this, std::move(request));
    if (leave && exitProcess)
        exitProcess(0);
}

} // namespace veskly
