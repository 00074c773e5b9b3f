#pragma once

// Shared by the account screen tests: the account layer launched against a loopback server, a
// window with a page stack, sheets and snack bars, and a link opener that only records.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "../AccountTestSupport.h"
#include "account/lifecycle/OrvellAccount.h"
#include "account/lifecycle/OrvellLifecycle.h"
#include "account/lifecycle/RunOrvellApp.h"
#include "account/providers/AccountContainer.h"
#include "account/ui/AccountWidgets.h"
#include "kit/BoomSheet.h"
#include "kit/ModalHost.h"
#include "kit/PageStack.h"
#include "kit/SnackBar.h"
#include "platform/UrlLauncher.h"

namespace veskly::test {

// Opens nothing; remembers what it was asked to open.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
};

// Launches the account layer with the reader's configuration pointed at the server ("/api/"); the
// pictures its screens show come from there too ("/pages/", where the server has none).
inline AccountContainer& launchAccountLayer(FixtureHttpServer& server, OrvellAccountConfig config = readerConfig())
{
    OrvellAccount::resetForTests();
    config.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/");
    AccountEndpoints pages = AccountEndpoints::current();
    pages.movePagesTo(server.baseUrl() + QStringLiteral("/pages/"));
    config.developerAvatarUrl = pages.developerAvatarUrl;
    config.officialAccountQrUrl = pages.officialAccountQrUrl;
    StartOrvellUi noUi = [](AccountContainer&) -> QCoro::Task<> { co_return; };
    await(runOrvellApp(std::move(config), std::make_shared<OrvellLifecycle>(), std::move(noUi)));
    return *OrvellAccount::container();
}

// A window as the program's root view has it: a page stack with modal and snack-bar overlays.
struct TestWindow {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    PageStack* pages = nullptr;

    explicit TestWindow(QWidget* rootPage = nullptr, QSize size = QSize(900, 760))
    {
        auto* layout = new QVBoxLayout(root.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pages = new PageStack(root.get());
        layout->addWidget(pages);
        pages->setRootPage(rootPage ? rootPage : new QWidget);
        ModalHost::install(root.get());
        SnackBarHost::install(root.get());
        root->resize(size);
        root->show();
        // The checks read widgets, not pixels: a window shown late is worth a line, not a failure.
        if (!QTest::qWaitForWindowExposed(root.get()))
            qInfo("test window not exposed");
    }

    ModalRoute* topRoute() const { return ModalHost::of(root.get())->top(); }
    BoomSheet* topSheet() const
    {
        ModalRoute* route = topRoute();
        return route ? qobject_cast<BoomSheet*>(route->panel()) : nullptr;
    }
    QString snackText() const { return SnackBarHost::of(root.get())->currentText(); }
};

template <typename T> T* find(QWidget* in, const QString& name)
{
    return in ? in->findChild<T*>(name) : nullptr;
}

inline void click(QWidget* w)
{
    QVERIFY2(w, "nothing to click");
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

inline void typeInto(QLineEdit* edit, const QString& text)
{
    edit->clear();
    edit->insert(text);
}

// The button of the top sheet's action bar with the label.
inline QAbstractButton* sheetButton(BoomSheet* sheet, const QString& label)
{
    if (!sheet)
        return nullptr;
    for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
        if (b->text() == label)
            return b;
    }
    return nullptr;
}

} // namespace veskly::test
