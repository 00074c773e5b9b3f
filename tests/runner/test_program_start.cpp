#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

// Starts the real program (runner + App) as a user would, under the test's display and HOME.
class TestProgramStart : public QObject
{
    Q_OBJECT

    QString logDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/veskly/logs");
    }

    QList<nlohmann::ordered_json> logEntries() const
    {
        QList<nlohmann::ordered_json> entries;
        const QDir dir(logDir());
        for (const QString &name : dir.entryList({QStringLiteral("local-*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                auto j = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                if (j.is_object())
                    entries << j;
            }
        }
        return entries;
    }

    bool hasEntry(const std::function<bool(const nlohmann::ordered_json &)> &pred) const
    {
        for (const auto &e : logEntries()) {
            if (pred(e))
                return true;
        }
        return false;
    }

    static bool isReady(const nlohmann::ordered_json &e) { return e.value("op", "") == "desktop_window_ready"; }

    void start(QProcess &p)
    {
        p.setProgram(QStringLiteral(VESKLY_BIN));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        QVERIFY(p.waitForStarted(10000));
    }

private Q_SLOTS:
    void windowLogAndCrashRecord()
    {
        QProcess first;
        start(first);
        QVERIFY2(veskly::test::waitUntil([&] { return hasEntry(isReady); }, 60000), "no desktop_window_ready");

        // Every line carries its keys in the fixed order.
        for (const auto &e : logEntries()) {
            std::vector<std::string> keys;
            for (auto it = e.begin(); it != e.end(); ++it)
                keys.push_back(it.key());
            QVERIFY(keys.size() >= 7);
            const std::vector<std::string> head(keys.begin(), keys.begin() + 7);
            QCOMPARE(head, (std::vector<std::string>{"ts", "sid", "type", "level", "tag", "message", "v"}));
        }
        for (const auto &e : logEntries()) {
            if (isReady(e)) {
                QCOMPARE(e["input"]["width"].get<int>(), 1280);
                QCOMPARE(e["input"]["height"].get<int>(), 820);
            }
        }

        // The window is 1280 × 820 and centred on the 1920 × 1080 test screen.
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), QStringLiteral("Veskly")});
        QVERIFY(info.waitForFinished(10000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        auto field = [&out](const QString &label) {
            const auto m = QRegularExpression(label + QStringLiteral(":\\s+(-?\\d+)")).match(out);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        QCOMPARE(field(QStringLiteral("Width")), 1280);
        QCOMPARE(field(QStringLiteral("Height")), 820);
        QCOMPARE(field(QStringLiteral("Absolute upper-left X")), (1920 - 1280) / 2);
        QCOMPARE(field(QStringLiteral("Absolute upper-left Y")), (1080 - 820) / 2);

        // An abrupt end leaves the marker in the foreground state; the next start reports it.
        first.kill();
        QVERIFY(first.waitForFinished(10000));

        QProcess second;
        start(second);
        QVERIFY2(veskly::test::waitUntil(
                     [&] {
                         return hasEntry([](const nlohmann::ordered_json &e) {
                             return e.value("type", "") == "crash"
                                 && QString::fromStdString(e.value("message", ""))
                                        .startsWith(QStringLiteral("上次会话疑似异常退出"));
                         });
                     },
                     60000),
                 "no crash record after kill -9");
        second.kill();
        second.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
