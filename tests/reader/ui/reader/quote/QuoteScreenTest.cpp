/*
 * Drives the quote card page in a real, shown window by clicking controls found by their label,
 * then checks the clipboard, the saved file, the snack bar and the recorded share activities. Each
 * case gets a new window, opens the page through open(), keeps the returned task while it works,
 * and awaits it only after something has dismissed the page. The window is rebuilt per case, but
 * the picker and the shared database are not, so shares recorded by one case are still there in
 * the next.
 */
#include "support/FakeSavePicker.h"
#include "support/TestSupport.h"

#include "kit/ModalHost.h"
#include "kit/SharePanel.h"
#include "kit/SnackBar.h"
#include "platform/widgets/FilePicker.h"
#include "reader/core/AppDatabase.h"
#include "reader/data/UserActivityRepository.h"
#include "reader/ui/reader/quote/QuoteCardView.h"
#include "reader/ui/reader/quote/QuoteScreen.h"
#include "reader/ui/reader/quote/QuoteScreenControls.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace veskly;
using namespace veskly::test;

namespace {

// The default carries one thought; passage({}) gives an empty list, which is the case where the
// page hides its thought toggle.
QuoteShareRequest passage(QStringList thoughts = { QStringLiteral("想到了杜牧。") })
{
    return { QStringLiteral("一骑红尘妃子笑，无人知是荔枝来。"), QStringLiteral("长安的荔枝（典藏版）"),
        QStringLiteral("马伯庸"), QStringLiteral("第三章"), QDateTime(QDate(2025, 3, 5), QTime(9, 0)),
        std::move(thoughts) };
}

// Returns the first match that is not hidden below root, so a hidden widget with the same text is
// passed over. Null when nothing matches.
template <typename T> T* findByText(QWidget* root, const QString& text)
{
    for (T* w : root->findChildren<T*>())
        if (w->text() == text && w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Reads the feed afresh at each call, so it can be polled while a share is still being recorded.
// The newest share comes first.
QStringList recordedChannels()
{
    UserActivityRepository repo(sharedDatabase());
    QStringList channels;
    // An object without "channel" adds an empty string, so the list's size counts activities, not
    // just named channels.
    for (const UserActivity& a : await(repo.getAllActivities()))
        channels << QString::fromStdString(
            nlohmann::json::parse(a.payloadJson.value_or(QString()).toStdString()).value("channel", std::string()));
    return channels;
}

} // namespace

class QuoteScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    FakeSavePicker m_picker;

    // Looked up anew each time: null means the page is gone, which the cases use as their check
    // for closing.
    QuoteScreen* page() const { return m_window->findChild<QuoteScreen*>(); }

    // Opens the page the way every caller does and waits until it stands.
    QCoro::Task<> open(QuoteShareRequest request = passage())
    {
        // The task starts running at once, so the page appears before anyone awaits it. Awaiting
        // it here would block, since it ends only when the page closes.
        QCoro::Task<> shown = showQuoteShareSheet(m_window.get(), std::move(request));
        // QVERIFY returns without a value on failure, which open() cannot do, so it sits in a
        // lambda. A failed check marks the case failed, but open() still goes on and returns the
        // task.
        [&] { QVERIFY(waitUntil([&] { return page() && page()->isVisible(); })); }();
        return shown;
    }

    void clickBackdrop()
    {
        QWidget* backdrop = page()->findChild<QWidget*>(QStringLiteral("quoteBackdrop"));
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(8, 8));
    }

private Q_SLOTS:
    void initTestCase() { FilePicker::setCurrent(&m_picker); }
    // The picker is a member of this object, so the global pointer to it is cleared before the
    // object goes.
    void cleanupTestCase() { FilePicker::setCurrent(nullptr); }
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1100, 780);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void shareReachesTheSharePanelAndTheFeed()
    {
        QCoro::Task<> shown = open();
        QVERIFY(findByText<QuoteThoughtToggle>(page(), QStringLiteral("分享时带入想法")));
        findByText<QuoteCircleAction>(page(), QStringLiteral("分享给朋友"))->click();

        // The real share panel, over the card page.
        ModalHost* host = ModalHost::of(m_window.get());
        QVERIFY(waitUntil([&] { return host->top() && qobject_cast<SharePanel*>(host->top()->panel()); }));
        auto* panel = qobject_cast<SharePanel*>(host->top()->panel());
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("shareTitle"))->text(),
            QStringLiteral("《长安的荔枝（典藏版）》书摘 · 来自Veskly"));
        // The busy overlay must stay out of the way while the panel waits for a choice.
        QVERIFY(!page()->findChild<QWidget*>(QStringLiteral("quoteBusyOverlay"))->isVisible());
        panel->actionButtons().at(1)->click(); // 复制到剪贴板

        QVERIFY(waitUntil([&] { return !page()->state().busy(); }));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data && data->hasImage());
        QCOMPARE(qvariant_cast<QImage>(data->imageData()).width(), 1020);
        // The exact list holds because slots run in declaration order and no earlier one shares
        // anything. Recording may finish after the page stops being busy, hence the polling.
        QVERIFY(waitUntil([] { return recordedChannels() == QStringList { QStringLiteral("wechat") }; }));

        // Cancelling the panel still leaves a recorded share.
        findByText<QuoteCircleAction>(page(), QStringLiteral("分享到朋友圈"))->click();
        QVERIFY(waitUntil([&] { return host->top() && qobject_cast<SharePanel*>(host->top()->panel()); }));
        qobject_cast<SharePanel*>(host->top()->panel())->cancelButton()->click();
        QVERIFY(waitUntil([&] { return !page()->state().busy(); }));
        QVERIFY(waitUntil([] { return recordedChannels().size() == 2; }));
        QCOMPARE(recordedChannels().first(), QStringLiteral("moments"));

        page()->requestBack();
        await(std::move(shown));
        QVERIFY(!page());
    }

    void saveWritesWhereTheReaderChooses()
    {
        QCoro::Task<> shown = open();
        QTemporaryDir dir;
        m_picker.answer = dir.filePath(QStringLiteral("书摘.png"));
        findByText<QuoteCircleAction>(page(), QStringLiteral("保存到相册"))->click();
        QVERIFY(waitUntil([&] { return !page()->state().busy(); }));
        QVERIFY(m_picker.suggested.startsWith(QStringLiteral("书摘_")));
        // A missing or unreadable file loads as a null image of width 0, so this also proves that
        // the file was written.
        QCOMPARE(QImage(m_picker.answer).width(), 1020);
        SnackBarHost* snack = SnackBarHost::of(m_window.get());
        QCOMPARE(snack->currentText(), QStringLiteral("已保存书摘图片到 ") + m_picker.answer);
        QCOMPARE(snack->currentDurationMs(), 2000);
        // Checks for presence only, because the shares of the previous case are still in the feed.
        QVERIFY(waitUntil([] { return recordedChannels().contains(QStringLiteral("save_image")); }));

        QTest::keyClick(page(), Qt::Key_Escape);
        await(std::move(shown));
    }

    void keysForThePageUnderneathStayWithTheCard()
    {
        // The reading page keeps the keyboard focus in its web view; a field stands in for it.
        auto* field = new QLineEdit(m_window.get());
        field->setGeometry(10, 10, 200, 30);
        field->show();
        QCoro::Task<> shown = open();
        field->setFocus();
        QVERIFY(waitUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, QStringLiteral("ab"));
        // The field has the focus and is sent the keys directly, yet stays empty: the card page
        // swallows them. Escape sent to the same field still closes the card.
        QVERIFY(field->text().isEmpty());
        QTest::keyClick(field, Qt::Key_Escape);
        await(std::move(shown));
        QVERIFY(!page());
        // The same typing arrives once the page is gone, so the block ends with it.
        QTest::keyClicks(field, QStringLiteral("ab"));
        QCOMPARE(field->text(), QStringLiteral("ab"));
    }

    void templatePanelAndBackdrop()
    {
        QCoro::Task<> shown = open();
        QuoteScreen* p = page();
        findByText<QuoteCircleAction>(p, QStringLiteral("更换模板"))->click();
        QWidget* panel = p->findChild<QWidget*>(QStringLiteral("quoteTemplatePanel"));
        // Waits until no graphics effect is left on the panel, not just until it is visible,
        // before choosing in it.
        QVERIFY(waitUntil([&] { return panel->isVisible() && !panel->graphicsEffect(); }));
        QVERIFY(!p->findChild<QuoteThoughtToggle*>()->isVisible());
        findByText<QuoteChoice>(panel, QStringLiteral("墨白"))->click();
        findByText<QuoteChoice>(panel, QStringLiteral("霞鹜文楷"))->click();
        // A choice shows on the card at once, while it is still a draft that has not been
        // confirmed.
        QCOMPARE(p->cardView()->card()->style().layout, QuoteCardLayout::inkWhite);
        QVERIFY(findByText<QuoteChoice>(panel, QStringLiteral("墨白"))->isChecked());
        QVERIFY(!findByText<QuoteChoice>(panel, QStringLiteral("经典"))->isChecked());

        // The backdrop closes the panel first, dropping the draft; the page stays.
        clickBackdrop();
        QCOMPARE(p->cardView()->card()->style(), QuoteCardStyle());
        QVERIFY(waitUntil([&] { return !panel->isVisible(); }));
        QVERIFY(page());

        // "确定" keeps the choice.
        findByText<QuoteCircleAction>(p, QStringLiteral("更换模板"))->click();
        QVERIFY(waitUntil([&] { return panel->isVisible(); }));
        // Background choices are found by tooltip rather than by text.
        for (QuoteChoice* c : panel->findChildren<QuoteChoice*>())
            if (c->toolTip() == QStringLiteral("玄墨黑"))
                c->click();
        panel->findChild<QPushButton*>(QStringLiteral("quoteTemplateConfirm"))->click();
        QCOMPARE(p->state().committedStyle().bgColor, QuoteCardBgColor::deepInk);
        QCOMPARE(p->cardView()->card()->style().bgColor, QuoteCardBgColor::deepInk);

        // The thought toggle drops the thoughts from the card.
        QVERIFY(waitUntil([&] { return p->findChild<QuoteThoughtToggle*>()->isVisible(); }));
        p->findChild<QuoteThoughtToggle*>()->click();
        QCOMPARE(p->findChild<QuoteThoughtToggle*>()->stateText(), QStringLiteral("不展示"));
        QVERIFY(p->cardView()->card()->textsOf(QStringLiteral("thoughts")).isEmpty());

        // With the panel closed, the same click that dropped the draft earlier now closes the
        // page.
        clickBackdrop();
        await(std::move(shown));
        QVERIFY(!page());

        // A new page starts over, and without thoughts shows no toggle.
        QCoro::Task<> again = open(passage({}));
        // The deep ink background confirmed on the last page is not carried over to this one.
        QCOMPARE(page()->cardView()->card()->style(), QuoteCardStyle());
        QVERIFY(!page()->findChild<QuoteThoughtToggle*>()->isVisible());
        page()->requestBack();
        await(std::move(again));
    }
};

QTEST_MAIN(QuoteScreenTest)
#include "QuoteScreenTest.moc"
