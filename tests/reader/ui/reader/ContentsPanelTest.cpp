// The contents panel with a long contents: every entry a row of one list model (no widget per
// row), in order with its depth, the current chapter marked, labels made one line, and a chosen
// row — the last of ten thousand too — giving its link.
#include <QLabel>
#include <QListView>
#include <QTabBar>
#include <QTest>

#include "reader/ui/reader/ReaderTocSheet.h"

using namespace veskly;

namespace {

QList<TocItem> longContents(int parts, int chaptersEach)
{
    QList<TocItem> out;
    for (int p = 0; p < parts; ++p) {
        TocItem part { QStringLiteral("p%1.xhtml").arg(p), QStringLiteral("第%1部").arg(p + 1), {} };
        for (int c = 0; c < chaptersEach; ++c)
            part.subitems.append({ QStringLiteral("p%1c%2.xhtml").arg(p).arg(c),
                QStringLiteral("第%1部第%2章").arg(p + 1).arg(c + 1), {} });
        out.append(part);
    }
    return out;
}

} // namespace

class ContentsPanelTest : public QObject {
    Q_OBJECT

private slots:
    void tenThousandEntriesAreRowsOfOneList()
    {
        QString chosen;
        ReaderTocSheet::Inputs inputs;
        inputs.contents = longContents(100, 99); // 10,000 entries
        inputs.currentChapter = QStringLiteral("第2部第5章");
        inputs.embedded = true;
        ReaderTocSheet sheet(inputs, { .contentsChosen = [&](const QString& href) { chosen = href; } });
        sheet.resize(360, 700);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));

        QListView* list = sheet.tocList();
        const QAbstractItemModel* rows = list->model();
        QCOMPARE(rows->rowCount(), 10000);
        QCOMPARE(sheet.tabBar()->tabText(0), QStringLiteral("目录 (10000)"));
        QCOMPARE(list->findChildren<QLabel*>().size(), 0);
        QCOMPARE(rows->index(100, 0).data().toString(), QStringLiteral("第2部"));
        QCOMPARE(rows->index(100, 0).data(ReaderTocSheet::depthRole).toInt(), 0);
        QCOMPARE(rows->index(105, 0).data().toString(), QStringLiteral("第2部第5章"));
        QCOMPARE(rows->index(105, 0).data(ReaderTocSheet::depthRole).toInt(), 1);
        QVERIFY(rows->index(105, 0).data(ReaderTocSheet::currentRole).toBool());
        QVERIFY(!rows->index(104, 0).data(ReaderTocSheet::currentRole).toBool());

        const QModelIndex last = rows->index(9999, 0);
        list->scrollTo(last);
        QVERIFY(list->viewport()->rect().contains(list->visualRect(last).center()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(last).center());
        QCOMPARE(chosen, QStringLiteral("p99c98.xhtml"));
    }

    // A label of several lines or with direction controls is one line; one too long for the width
    // takes two lines' height; no contents shows the empty text.
    void labelsAndEmptyContents()
    {
        ReaderTocSheet::Inputs inputs;
        inputs.contents = { { QStringLiteral("a.xhtml"), QStringLiteral("上\n下\u202E反"), {} },
            { QStringLiteral("b.xhtml"), QStringLiteral("很长的章节标题").repeated(12), {} },
            { QStringLiteral("c.xhtml"), QString(), {} } };
        ReaderTocSheet sheet(inputs, {});
        sheet.resize(360, 700);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QListView* list = sheet.tocList();
        const QAbstractItemModel* rows = list->model();
        QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("上 下反"));
        QCOMPARE(rows->index(2, 0).data().toString(), QStringLiteral("无标题章节"));
        QVERIFY(list->visualRect(rows->index(1, 0)).height() > list->visualRect(rows->index(0, 0)).height());

        inputs.contents.clear();
        sheet.setInputs(inputs);
        QCOMPARE(rows->rowCount(), 0);
        auto* empty = sheet.findChild<QLabel*>(QStringLiteral("tocEmpty"));
        QVERIFY(empty && empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("暂无可用目录"));
        QVERIFY(!list->isVisible());
    }
};

QTEST_MAIN(ContentsPanelTest)
#include "ContentsPanelTest.moc"
