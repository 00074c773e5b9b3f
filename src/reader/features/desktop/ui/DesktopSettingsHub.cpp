#include "reader/features/desktop/ui/DesktopSettingsHub.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "account/lifecycle/OrvellAccount.h"
#include "account/ui/AccountScreen.h"
#include "account/ui/BoomSheet.h"
#include "platform/widgets/PageStack.h"
#include "reader/core/AppTheme.h"
#include "reader/features/agent/ui/SyncStatusViews.h"
#include "reader/features/settings/SettingsController.h"

namespace veskly {

namespace {

QString tabLabel(DesktopSettingsTab tab)
{
    switch (tab) {
    case DesktopSettingsTab::preferences:
        return QStringLiteral("阅读与同步");
    case DesktopSettingsTab::accountAndCloud:
        return QStringLiteral("账号与云盘");
    case DesktopSettingsTab::agent:
        return QStringLiteral("AI Agent 接入");
    case DesktopSettingsTab::storage:
        return QStringLiteral("存储管理");
    case DesktopSettingsTab::about:
        return QStringLiteral("关于");
    }
    return {};
}

// One row of mutually exclusive choices bound to a setting.
QWidget *choiceRow(const QString &label, const QStringList &choices, int current, std::function<void(int)> onPick)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto *caption = new QLabel(label, row);
    caption->setFont(AppTextStyles::bodyLarge());
    layout->addWidget(caption, 1);
    auto *group = new QButtonGroup(row);
    for (int i = 0; i < choices.size(); ++i) {
        auto *button = new QPushButton(choices[i], row);
        button->setCheckable(true);
        button->setChecked(i == current);
        button->setProperty("variant", i == current ? QStringLiteral("tonal") : QStringLiteral("text"));
        button->setMinimumHeight(34);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    QObject::connect(group, &QButtonGroup::idClicked, row, [group, onPick](int id) {
        for (QAbstractButton *b : group->buttons()) {
            b->setProperty("variant", group->id(b) == id ? QStringLiteral("tonal") : QStringLiteral("text"));
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
        onPick(id);
    });
    return row;
}

// The pages of the hub (account pages, the sync history over the preferences), on a stack of their
// own at a steady height: the sheet sizes itself by its content's wish, and the pages inside have
// none of their own.
class AccountPages : public PageStack
{
public:
    using PageStack::PageStack;
    QSize sizeHint() const override { return QSize(480, 560); }
};

} // namespace

QCoro::Task<> showDesktopSettingsHub(QWidget *context, DesktopSettingsTab initialTab)
{
    BoomSheetOptions options;
    options.title = QStringLiteral("设置中心");
    options.subtitle = tabLabel(initialTab);
    options.closable = BoomClosable::prompted;
    // The account pages open inside the hub, on a page stack of their own.
    const bool accountPages = initialTab == DesktopSettingsTab::accountAndCloud && OrvellAccount::container();
    // The preferences open the sync history over themselves.
    const bool stacked = accountPages || initialTab == DesktopSettingsTab::preferences;
    options.contentScrolls = !stacked;
    co_await showBoomSheet(
        context,
        [initialTab, accountPages](BoomSheet &) -> QWidget * {
            if (accountPages) {
                auto *pages = new AccountPages;
                pages->setObjectName(QStringLiteral("SettingsHubBody"));
                pages->setProperty("initialTab", int(initialTab));
                pages->setRootPage(new AccountScreen);
                return pages;
            }
            auto *body = new QWidget;
            body->setObjectName(QStringLiteral("SettingsHubBody"));
            body->setProperty("initialTab", int(initialTab));
            auto *column = new QVBoxLayout(body);
            column->setContentsMargins(0, 0, 0, 0);
            if (initialTab != DesktopSettingsTab::preferences) {
                auto *note = new QLabel(QStringLiteral("「%1」还在制作中。").arg(tabLabel(initialTab)), body);
                note->setProperty("muted", true);
                note->setWordWrap(true);
                column->addWidget(note);
                return body;
            }
            SettingsController &settings = settingsControllerProvider();
            const AppSettings current = settings.value();
            column->addWidget(choiceRow(QStringLiteral("外观"), {ThemeModePreference(ThemeModePreference::system).label(), ThemeModePreference(ThemeModePreference::light).label(), ThemeModePreference(ThemeModePreference::dark).label()},
                                        int(current.themeMode), [](int i) {
                                            settingsControllerProvider().setThemeMode(ThemeModePreference(ThemeModePreference::Value(i)));
                                        }));
            column->addWidget(choiceRow(QStringLiteral("书架视图"), {QStringLiteral("网格"), QStringLiteral("列表")},
                                        current.isGridView ? 0 : 1,
                                        [](int i) { settingsControllerProvider().setIsGridView(i == 0); }));
            column->addWidget(new SyncStatusTile(QStringLiteral("同步状态")));
            column->addStretch(1);
            body->setObjectName(QString());
            auto *pages = new AccountPages;
            pages->setObjectName(QStringLiteral("SettingsHubBody"));
            pages->setProperty("initialTab", int(initialTab));
            pages->setRootPage(body);
            return pages;
        },
        std::move(options));
}

} // namespace veskly
