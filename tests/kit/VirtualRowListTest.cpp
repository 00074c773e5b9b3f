#include <QScrollBar>
#include <QTest>

#include "kit/VirtualRowList.h"

using namespace veskly;

namespace {

// Rows whose real heights differ from the list's guess, so measuring moves things.
class Rows : public VirtualRowList::Source {
public:
    class Row : public QWidget {
    public:
        int row = -1;
        int height = 0;
        QSize sizeHint() const override { return { 100, height }; }
    };

    int count = 50000;
    int binds = 0;
    int extra = 0; // added to row 0's height

    int heightOf(int row) const { return 20 + (row % 5) * 15 + (row == 0 ? extra : 0); }

    int rowCount() const override { return count; }
    int rowKind(int row) const override { return row % 2; }
    QWidget* createRow(int) override { return new Row; }
    void bindRow(QWidget* widget, int row) override
    {
        auto* r = static_cast<Row*>(widget);
        r->row = row;
        r->height = heightOf(row);
        ++binds;
    }
    int estimateHeight(int, int) const override { return 40; }
};

} // namespace

class VirtualRowListTest : public QObject {
    Q_OBJECT

private:
    Rows m_rows;
    std::unique_ptr<VirtualRowList> m_list;

    int topOnScreen(int row) { return m_list->widgetForRow(row)->geometry().top(); }

private Q_SLOTS:
    void init()
    {
        m_rows = Rows();
        m_list = std::make_unique<VirtualRowList>();
        m_list->resize(400, 600);
        m_list->setRowSpacing(4);
        m_list->setSource(&m_rows);
        m_list->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
    }

    // Fifty thousand rows: only the rows near the viewport are built, and scrolling through all
    // of them reuses the same few widgets.
    void buildsOnlyRowsNearTheViewport()
    {
        QVERIFY(m_list->widgetsCreated() < 60);
        QCOMPARE(m_list->visibleRows().first(), 0);
        QScrollBar* bar = m_list->verticalScrollBar();
        for (int i = 0; i < 200; ++i)
            bar->setValue(bar->value() + bar->pageStep());
        bar->setValue(bar->maximum());
        QVERIFY(m_list->widgetsCreated() < 60);
        QCOMPARE(m_list->visibleRows().last(), m_rows.count - 1);
        // The last row ends at the bottom of the viewport.
        const QRect last = m_list->widgetForRow(m_rows.count - 1)->geometry();
        QCOMPARE(last.bottom() + 1, m_list->viewport()->height());
        QCOMPARE(last.height(), m_rows.heightOf(m_rows.count - 1));
    }

    // Jumping into rows never measured: the row at the top stays at the top while the rows above
    // it get their real heights; every built row sits right under the one before.
    void firstVisibleRowStaysWhileRowsAboveAreMeasured()
    {
        const int target = 30000;
        m_list->verticalScrollBar()->setValue(m_list->rowTop(target));
        QCOMPARE(m_list->visibleRows().first(), target);
        QCOMPARE(topOnScreen(target), 0);
        QCOMPARE(m_list->verticalScrollBar()->value(), m_list->rowTop(target));
        const QList<int> built = m_list->builtRows();
        for (int i = 1; i < built.size(); ++i) {
            const QRect above = m_list->widgetForRow(built[i - 1])->geometry();
            QCOMPARE(m_list->widgetForRow(built[i])->geometry().top(), above.bottom() + 1 + 4);
        }
        // Scrolling up a little moves the content by exactly that much.
        const int before = topOnScreen(target);
        m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() - 37);
        QCOMPARE(topOnScreen(target), before + 37);
    }

    // A changed row is bound and measured again; a reset keeping the place keeps the first row.
    void changesAndResets()
    {
        m_rows.extra = 100;
        m_list->rowChanged(0);
        QCOMPARE(m_list->widgetForRow(0)->height(), m_rows.heightOf(0));
        QCOMPARE(topOnScreen(1), m_rows.heightOf(0) + 4);

        m_list->verticalScrollBar()->setValue(m_list->rowTop(1200) + 5);
        m_list->reset(true);
        QCOMPARE(m_list->visibleRows().first(), 1200);
        QCOMPARE(topOnScreen(1200), -5);
        m_list->reset(false);
        QCOMPARE(m_list->verticalScrollBar()->value(), 0);

        m_rows.count = 0;
        m_list->reset();
        QVERIFY(m_list->builtRows().isEmpty());
        QCOMPARE(m_list->verticalScrollBar()->maximum(), 0);
    }

    // A narrower list measures its rows again and keeps its first row.
    void resizeKeepsTheFirstRow()
    {
        m_list->verticalScrollBar()->setValue(m_list->rowTop(500));
        m_list->resize(300, 600);
        QCOMPARE(m_list->visibleRows().first(), 500);
        QCOMPARE(topOnScreen(500), 0);
    }
};

QTEST_MAIN(VirtualRowListTest)
#include "VirtualRowListTest.moc"
