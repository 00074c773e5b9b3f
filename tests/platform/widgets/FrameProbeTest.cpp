#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "platform/widgets/FrameProbe.h"
#include "support/TestSupport.h"

using namespace veskly;

namespace {

// Notes what it shows while it paints, as the shelf does, and remembers when its painting ended.
class NotingWidget : public QWidget {
public:
    qint64 paintedNs = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        FrameProbe::note("noted-in-paint");
        paintedNs = FrameProbe::nowNs();
    }
};

} // namespace

// The probe a benchmark reads: each name once, with the monotonic clock the benchmark started by.
class FrameProbeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;

    QHash<QByteArray, QList<qint64>> written() const
    {
        QHash<QByteArray, QList<qint64>> out;
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                out[parts[0]].append(parts[1].toLongLong());
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_file = m_dir.filePath(QStringLiteral("probe.txt"));
        qputenv("VESKLY_FRAME_PROBE", QFile::encodeName(m_file));
        QVERIFY(FrameProbe::enabled());
    }

    // Before a window is watched a note is written at once; a name already written is not
    // written again, by either call.
    void eachNameOnceWithTheMonotonicClock()
    {
        const qint64 before = FrameProbe::nowNs();
        FrameProbe::mark("started");
        FrameProbe::note("shown");
        const qint64 after = FrameProbe::nowNs();
        FrameProbe::mark("started");
        FrameProbe::note("started");
        FrameProbe::note("shown");
        const auto lines = written();
        QCOMPARE(lines.value("started").size(), 1);
        QCOMPARE(lines.value("shown").size(), 1);
        for (const qint64 ns : { lines.value("started").first(), lines.value("shown").first() }) {
            QVERIFY(ns >= before);
            QVERIFY(ns <= after);
        }
    }

    // With a window watched, what a frame showed is written only once that frame has been drawn
    // and handed on, together with the window's first frame.
    void notesWaitForTheirFrame()
    {
        NotingWidget window;
        window.resize(200, 120);
        FrameProbe::watchWindow(&window);
        window.show();
        QVERIFY(test::waitUntil([&] { return written().contains("noted-in-paint"); }));
        const auto lines = written();
        QVERIFY(lines.contains("first-frame"));
        QVERIFY(window.paintedNs > 0);
        QVERIFY(lines.value("noted-in-paint").first() >= window.paintedNs);
        QCOMPARE(lines.value("noted-in-paint").size(), 1);

        const qint64 firstPaint = window.paintedNs;
        window.update();
        QVERIFY(test::waitUntil([&] { return window.paintedNs > firstPaint; }));
        QCoreApplication::processEvents();
        QCOMPARE(written().value("noted-in-paint").size(), 1);
    }
};

QTEST_MAIN(FrameProbeTest)
#include "FrameProbeTest.moc"
