/*
 * Drives ShareService with a fake save picker and a fake launcher set as the current ones, so the
 * tests need neither a real dialog nor another program. The picker's answer decides where saveAs()
 * writes; the launcher lists the urls it was asked to open. init() resets both fakes and rewrites
 * the source file before each test. The last test starts at the real panel and follows a click on
 * one of its buttons to the counts kept by the fakes.
 */
#include "support/FakeSavePicker.h"
#include "support/TestSupport.h"

#include "kit/ModalHost.h"
#include "kit/SharePanel.h"
#include "kit/ShareService.h"
#include "platform/UrlLauncher.h"
#include "platform/widgets/FilePicker.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace veskly;
using namespace veskly::test;

namespace {

// open() notes the url before it answers, so a refused url is in the list too.
class FakeLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;
    bool succeed = true;
    bool open(const QUrl& url) override
    {
        opened << url;
        return succeed;
    }
};

// Gives an empty array both for an empty file and for one that cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ShareServiceTest : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole run and goes with the test object, so files written by one
    // test are still there for the next.
    QTemporaryDir m_dir;
    FakeSavePicker m_picker;
    FakeLauncher m_launcher;
    ShareService m_service;
    ShareFileRequest m_request;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, QTest runs none of the test functions, which all build their paths in
        // this directory.
        QVERIFY(m_dir.isValid());
        FilePicker::setCurrent(&m_picker);
        UrlLauncher::setCurrent(&m_launcher);
    }
    void cleanupTestCase()
    {
        // The fakes are members of this object, so the pointers to them are withdrawn before it is
        // destroyed.
        FilePicker::setCurrent(nullptr);
        UrlLauncher::setCurrent(nullptr);
    }
    void init()
    {
        // QTest calls init() before each test function and each data row. The fakes live through
        // all of them, so counts, answers and a refusing launcher would otherwise carry over.
        m_picker.answer.clear();
        m_picker.suggested.clear();
        m_picker.asked = 0;
        m_launcher.opened.clear();
        m_launcher.succeed = true;
        QFile f(path(QStringLiteral("notes.md")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text is not ASCII, so the clipboard test also shows that the file's bytes are
        // decoded as UTF-8.
        f.write(QStringLiteral("# 标题\n> 引文\n").toUtf8());
        f.close();
        m_request = { path(QStringLiteral("notes.md")), QStringLiteral("text/markdown"), QStringLiteral("主题"),
            QStringLiteral("notes.md") };
    }

    void saveAsCopiesAndReplaces()
    {
        const QString target = path(QStringLiteral("out/saved.md"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("out"))));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 51 bytes against the 18 of notes.md: writing over the file without truncating it would
        // leave a tail of the old text. QFile::copy() by itself would refuse a target that exists.
        old.write("older and much longer content that must not survive");
        old.close();

        m_picker.answer = target;
        QVERIFY(m_service.saveAs(nullptr, m_request));
        QCOMPARE(m_picker.suggested, QStringLiteral("notes.md"));
        QCOMPARE(readAll(target), readAll(m_request.filePath));
    }

    void saveAsCancelledWritesNothing()
    {
        // An empty answer stands for a cancelled dialog. saveAs() reports that by returning false,
        // not by throwing.
        m_picker.answer.clear();
        QVERIFY(!m_service.saveAs(nullptr, m_request));
        QCOMPARE(m_picker.asked, 1);
    }

    void saveAsFailureIsAnError()
    {
        // The folder is never created, so the target cannot be written. This has to throw, as a
        // false result would look like a cancel.
        m_picker.answer = path(QStringLiteral("missing-folder/x.md"));
        QVERIFY_THROWS_EXCEPTION(ShareError, m_service.saveAs(nullptr, m_request));
    }

    void copyPutsFileAndText()
    {
        m_service.copyToClipboard(m_request);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->urls(), QList<QUrl> { QUrl::fromLocalFile(m_request.filePath) });
        QCOMPARE(data->text(), QStringLiteral("# 标题\n> 引文\n"));
    }

    void copyPutsAnImageAsPicture()
    {
        QImage picture(12, 8, QImage::Format_ARGB32);
        picture.fill(QColor(188, 81, 59));
        QVERIFY(picture.save(path(QStringLiteral("card.png")), "PNG"));
        const ShareFileRequest image { path(QStringLiteral("card.png")), QStringLiteral("image/png"), {}, {} };
        m_service.copyToClipboard(image);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QVERIFY(data->hasImage());
        const QImage pasted = qvariant_cast<QImage>(data->imageData());
        QCOMPARE(pasted.size(), QSize(12, 8));
        // PNG is lossless, so the colour must match exactly after saving, loading and the trip
        // through the clipboard.
        QCOMPARE(pasted.pixelColor(3, 3), QColor(188, 81, 59));
        QCOMPARE(data->urls(), QList<QUrl> { QUrl::fromLocalFile(image.filePath) });

        // Bytes that are no picture are a failure, not an empty clipboard entry.
        QFile broken(path(QStringLiteral("broken.png")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a png");
        broken.close();
        const ShareFileRequest bad { broken.fileName(), QStringLiteral("image/png"), {}, {} };
        QVERIFY_THROWS_EXCEPTION(ShareError, m_service.copyToClipboard(bad));
    }

    void openUsesTheDefaultApplication()
    {
        m_service.openWithDefaultApp(m_request);
        QCOMPARE(m_launcher.opened, QList<QUrl> { QUrl::fromLocalFile(m_request.filePath) });

        // The launcher still records the url but now returns false, which must reach the caller as
        // a ShareError.
        m_launcher.succeed = false;
        QVERIFY_THROWS_EXCEPTION(ShareError, m_service.openWithDefaultApp(m_request));
        ShareFileRequest gone = m_request;
        gone.filePath = path(QStringLiteral("gone.md"));
        QVERIFY_THROWS_EXCEPTION(ShareError, m_service.openWithDefaultApp(gone));
    }

    // The panel's choices, through the real panel in the window's modal host.
    void panelRunsTheChosenAction_data()
    {
        QTest::addColumn<int>("button"); // -1: cancel
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("opens");
        QTest::newRow("save as") << int(ShareAction::saveAs) << 1 << 0;
        QTest::newRow("open") << int(ShareAction::openWithDefaultApp) << 0 << 1;
        QTest::newRow("cancel") << -1 << 0 << 0;
    }
    void panelRunsTheChosenAction()
    {
        QFETCH(int, button);
        QFETCH(int, saves);
        QFETCH(int, opens);
        QWidget window;
        window.resize(800, 600);
        window.show();
        m_picker.answer = path(QStringLiteral("chosen.md"));

        // Bound by reference in the coroutine below, so it has to outlive it.
        bool done = false;
        // Arguments, not captures: a coroutine lambda's captures die with the lambda object.
        auto share
            = [](ShareService& service, QWidget* parent, ShareFileRequest request, bool& finished) -> QCoro::Task<> {
            co_await service.shareFile(parent, request);
            finished = true;
        };
        // A QCoro task starts at once and runs to its first suspension; the rest goes on from the
        // event loop that waitUntil() keeps turning.
        auto sharing = share(m_service, &window, m_request, done);
        SharePanel* panel = nullptr;
        // The panel may not exist yet when the call returns, so it is polled for; the same lambda
        // stores it in panel.
        QVERIFY(waitUntil([&] { return (panel = window.findChild<SharePanel*>()) != nullptr; }));
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("shareTitle"))->text(), QStringLiteral("notes.md"));
        QCOMPARE(panel->actionButtons().size(), 3);
        // The default for the cancel row: its -1 matches no action button, so the loop leaves this
        // target alone.
        QPushButton* target = panel->cancelButton();
        for (QPushButton* b : panel->actionButtons())
            if (b->property("shareAction").toInt() == button)
                target = b;
        // Watched before the click: by the time the share ends the panel may be deleted already.
        QPointer<SharePanel> shown(panel);
        target->click();
        QVERIFY(waitUntil([&] { return done; }));
        // Save as expects 1 and 0, open 0 and 1, cancel 0 and 0, so an action that ran in place of
        // another, or beside it, would show.
        QCOMPARE(m_picker.asked, saves);
        QCOMPARE(int(m_launcher.opened.size()), opens);
        // The route hides at once and is deleted later.
        QVERIFY(!shown || !shown->isVisible());
    }
};

QTEST_MAIN(ShareServiceTest)
#include "ShareServiceTest.moc"
