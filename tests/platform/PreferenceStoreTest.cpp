/*
 * Holds the preference store to three views of the same data: what it returns from memory, what a
 * second store reads from the same path, and the exact bytes in the file. Most tests write through
 * the typed setters, await the returned task, which yields whether the write succeeded, and then
 * open another store or read the file. Others place a file by hand first, to check repeated keys,
 * unreadable content and the read ahead of the shared instance. Stores are often kept in an inner
 * block, so that they are destroyed before the file is looked at again.
 */
#include "support/TestSupport.h"

#include "platform/AppPaths.h"
#include "platform/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

using veskly::PreferenceStore;
using veskly::test::await;

// Qt Test carries table columns as meta types, so the variant has to be declared as one before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(PreferenceStore::Value)

namespace {

// Sends a value to the typed setter for the alternative it holds, so table rows of different types
// can share one test body. The lambda has no co_await and is therefore a plain function that hands
// on the setter's task.
QCoro::Task<bool> setValue(PreferenceStore& store, const QString& key, const PreferenceStore::Value& value)
{
    return std::visit(
        [&](const auto& v) -> QCoro::Task<bool> {
            using T = std::decay_t<decltype(v)>;
            // The branches must be chosen at compile time, because each setter call has to compile
            // only for its own type. A type newly added to the variant would land in the last
            // branch, the one for lists.
            if constexpr (std::is_same_v<T, bool>)
                return store.setBool(key, v);
            else if constexpr (std::is_same_v<T, qint64>)
                return store.setInt(key, v);
            else if constexpr (std::is_same_v<T, double>)
                return store.setDouble(key, v);
            else if constexpr (std::is_same_v<T, QString>)
                return store.setString(key, v);
            else
                return store.setStringList(key, v);
        },
        value);
}

// About 200,000 characters of the pattern.
QString largeText(const QString& pattern)
{
    // The length is counted in UTF-16 units and the pattern is added whole, so the result may run
    // a little past 200,000. An empty pattern would loop forever.
    QString text;
    while (text.size() < 200000)
        text += pattern;
    return text;
}

QByteArray readFile(const QString& path)
{
    // A file that cannot be opened reads as empty. Comparisons with documentOf still catch that,
    // since even an empty document is "{}" and a newline.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file the JSON library writes of the values, as every earlier version wrote it.
QByteArray documentOf(const std::map<QString, PreferenceStore::Value>& values)
{
    // The ordered object keeps the order of insertion and the map is walked in key order, so the
    // expected file has its keys sorted.
    auto root = nlohmann::ordered_json::object();
    for (const auto& [key, value] : values) {
        root[key.toStdString()] = std::visit(
            [](const auto& v) -> nlohmann::ordered_json {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>) {
                    return v.toStdString();
                } else if constexpr (std::is_same_v<T, QStringList>) {
                    auto list = nlohmann::ordered_json::array();
                    for (const QString& item : v)
                        list.push_back(item.toStdString());
                    return list;
                } else {
                    return v;
                }
            },
            value);
    }
    return QByteArray::fromStdString(root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

} // namespace

class PreferenceStoreTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // init() does not create the "support" folder. A store has to make it when it writes, and a
    // test that places a file by hand has to make it first.
    QString path() const { return m_dir.filePath(QStringLiteral("support/preferences.json")); }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before each test function and each table row, so no row sees a file
        // left by the one before. The folder itself goes too and is made again under the same
        // path.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void valuesKeepTheirTypeAcrossReload_data()
    {
        QTest::addColumn<PreferenceStore::Value>("value");
        QTest::newRow("true") << PreferenceStore::Value(true);
        QTest::newRow("false") << PreferenceStore::Value(false);
        QTest::newRow("zero int") << PreferenceStore::Value(qint64(0));
        // A double holds whole numbers exactly only up to 2^53, so this value would come back
        // changed if it were read through one.
        QTest::newRow("largest int") << PreferenceStore::Value(std::numeric_limits<qint64>::max());
        QTest::newRow("negative int") << PreferenceStore::Value(qint64(-42));
        // Has to be written as 2.0: a plain 2 in the file would come back as an integer.
        QTest::newRow("whole double") << PreferenceStore::Value(2.0);
        QTest::newRow("fraction") << PreferenceStore::Value(0.1);
        QTest::newRow("negative double") << PreferenceStore::Value(-1.5e-9);
        QTest::newRow("text") << PreferenceStore::Value(QStringLiteral("霞鹜文楷 \"quoted\" \\ 😀"));
        // A null QString; it compares equal to the empty text that comes back.
        QTest::newRow("empty text") << PreferenceStore::Value(QString());
        QTest::newRow("list") << PreferenceStore::Value(
            QStringList { QStringLiteral("a"), QStringLiteral("书"), QString() });
        QTest::newRow("empty list") << PreferenceStore::Value(QStringList());
        // Texts long enough for the direct read of large values.
        QTest::newRow("large text") << PreferenceStore::Value(
            largeText(QStringLiteral("[{\"书\": \"a\\\\b/\\n\"}]\t\r\n😀 ")));
        // JSON does not allow these control characters raw in a string, so four of the five
        // characters in each repetition are escaped in the file.
        QTest::newRow("large text with control characters")
            << PreferenceStore::Value(largeText(QStringLiteral("\u0001\u001f\b\f ")));
        // In the file the text ends in two backslashes and then the closing quote. A reader that
        // looks only one character back would take that quote for an escaped one and run on.
        QTest::newRow("large text ending in a backslash")
            << PreferenceStore::Value(largeText(QStringLiteral("x")) + QStringLiteral("\\"));
    }

    // Large texts beside every other kind of value, several to a file, all come back.
    void largeTextsBesideOtherValues()
    {
        const QString books = largeText(QStringLiteral("{\"id\":\"1\",\"title\":\"长夜\"},"));
        // The pattern is backslash, quote, backslash. Each is escaped in the file, so three
        // characters become six and runs of backslashes stand before quotes throughout.
        const QString other = largeText(QStringLiteral("\\\"\\"));
        {
            PreferenceStore store(path());
            QVERIFY(await(store.setString(QStringLiteral("a.small"), QStringLiteral("\"x\""))));
            QVERIFY(await(store.setString(QStringLiteral("b.books"), books)));
            QVERIFY(
                await(store.setStringList(QStringLiteral("c.list"), { QStringLiteral("一"), QStringLiteral("\\") })));
            QVERIFY(await(store.setString(QStringLiteral("d.other"), other)));
            QVERIFY(await(store.setInt(QStringLiteral("e.int"), 7)));
        }
        PreferenceStore reloaded(path());
        // The large texts themselves hold quotes, colons and commas. Five keys show that none of
        // this was taken for further entries.
        QCOMPARE(reloaded.keys().size(), 5);
        QCOMPARE(reloaded.getString(QStringLiteral("a.small")), std::optional(QStringLiteral("\"x\"")));
        QCOMPARE(reloaded.getString(QStringLiteral("b.books")), std::optional(books));
        QCOMPARE(reloaded.getStringList(QStringLiteral("c.list")),
            std::optional(QStringList { QStringLiteral("一"), QStringLiteral("\\") }));
        QCOMPARE(reloaded.getString(QStringLiteral("d.other")), std::optional(other));
        QCOMPARE(reloaded.getInt(QStringLiteral("e.int")), std::optional(qint64(7)));
    }

    // A key written twice keeps its last value, as the JSON parser reads it, whether the values
    // are large texts read directly or not.
    void repeatedKeyKeepsItsLastValue_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<PreferenceStore::Value>("expected");
        const QByteArray large1 = QByteArray(100000, 'x');
        const QByteArray large2 = QByteArray(100000, 'y');
        const auto text = [](const QByteArray& t) { return PreferenceStore::Value(QString::fromLatin1(t)); };
        QTest::newRow("large, then small")
            << "{\"k\": \"" + large1 + "\", \"k\": 5}" << PreferenceStore::Value(qint64(5));
        QTest::newRow("small, then large") << "{\"k\": 5, \"k\": \"" + large1 + "\"}" << text(large1);
        QTest::newRow("large, then large") << "{\"k\": \"" + large1 + "\", \"k\": \"" + large2 + "\"}" << text(large2);
        QTest::newRow("large, then the key escaped")
            << "{\"k\": \"" + large1 + "\", \"\\u006b\": \"short\"}" << text("short");
        QTest::newRow("large, then a large one the parser reads")
            << "{\"k\": \"" + large1 + "\", \"k\": \"\\u0079" + large2 + "\"}" << text("y" + large2);
        QTest::newRow("large between others")
            << "{\"k\": 1, \"o\": 2, \"k\": \"" + large1 + "\", \"o\": 3}" << text(large1);
    }
    void repeatedKeyKeepsItsLastValue()
    {
        QFETCH(QByteArray, content);
        QFETCH(PreferenceStore::Value, expected);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            // The inner block closes the file, which puts buffered bytes on disk before the store
            // reads it.
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        PreferenceStore store(path());
        QVERIFY(store.get(QStringLiteral("k")) == expected);
        // Compares the default reading with the one that leaves large texts to the parser. This
        // covers the whole content, including the key "o", which the check above does not look at.
        QCOMPARE(PreferenceStore::readValues(content),
            PreferenceStore::readValues(content, PreferenceStore::LargeTexts::parsed));
    }

    void valuesKeepTheirTypeAcrossReload()
    {
        QFETCH(PreferenceStore::Value, value);
        {
            PreferenceStore store(path());
            QVERIFY(await(setValue(store, QStringLiteral("key"), value)));
            QCOMPARE(store.get(QStringLiteral("key")), std::optional(value));
        }
        PreferenceStore reloaded(path());
        const auto read = reloaded.get(QStringLiteral("key"));
        QVERIFY(read.has_value());
        // The index tells which type the variant holds. Checking it first makes a change of type,
        // such as 2.0 read as the integer 2, show up as such and not just as unequal values.
        QCOMPARE(read->index(), value.index());
        QVERIFY(*read == value);
        // Owner, group and other bits (the "user" bits repeat the owner's for our own file).
        const int modeBits = int(QFile::permissions(path())) & 0x7077;
        // The mask keeps the digits 0x7000, 0x0070 and 0x0007 and drops 0x0700. What remains must
        // be 0x4000 | 0x2000, which is mode 0600: preferences are readable and writable by the
        // owner alone.
        QCOMPARE(modeBits, int(QFile::ReadOwner | QFile::WriteOwner));
    }

    void typedReadsRefuseOtherTypes()
    {
        PreferenceStore store(path());
        // The text looks like a number on purpose: getInt must go by the stored type and not
        // convert.
        QVERIFY(await(store.setString(QStringLiteral("text"), QStringLiteral("1"))));
        QVERIFY(await(store.setInt(QStringLiteral("int"), 3)));
        QVERIFY(await(store.setDouble(QStringLiteral("double"), 3.5)));

        QCOMPARE(store.getInt(QStringLiteral("text")), std::nullopt);
        QCOMPARE(store.getBool(QStringLiteral("int")), std::nullopt);
        // 3.5 is refused and not cut to 3. A wrong type and a missing key both give nullopt, so a
        // caller cannot tell them apart by the result.
        QCOMPARE(store.getInt(QStringLiteral("double")), std::nullopt);
        QCOMPARE(store.getStringList(QStringLiteral("text")), std::nullopt);
        QCOMPARE(store.getString(QStringLiteral("missing")), std::nullopt);
        // An integer is good where a double is asked for.
        QCOMPARE(store.getDouble(QStringLiteral("int")), std::optional(3.0));
    }

    void removeAndClearReachTheDisk()
    {
        {
            PreferenceStore store(path());
            QVERIFY(await(store.setBool(QStringLiteral("a"), true)));
            QVERIFY(await(store.setBool(QStringLiteral("b"), true)));
            QVERIFY(await(store.remove(QStringLiteral("a"))));
        }
        {
            PreferenceStore store(path());
            // This store knows only what the file says, so the removal of "a" must have been
            // written and "b" must have survived it.
            QCOMPARE(store.keys(), QStringList { QStringLiteral("b") });
            QVERIFY(await(store.clear()));
        }
        QVERIFY(PreferenceStore(path()).keys().isEmpty());
    }

    // Byte for byte the document earlier versions wrote, also after values changed between writes.
    void fileIsTheDocumentTheJsonLibraryWrites()
    {
        // The texts mix characters that need an escape, such as quotes, backslashes and control
        // characters, with some that are written as they are, such as the slash and U+007F. One
        // key needs escapes as well.
        std::map<QString, PreferenceStore::Value> values {
            { QStringLiteral("a.flag"), true },
            { QStringLiteral("b.int"), qint64(-42) },
            { QStringLiteral("c.double"), 0.1 },
            { QStringLiteral("d.text"), QStringLiteral("霞鹜文楷 \"quoted\" \\ / 😀\u0001\u001f\b\f\n\r\t\u007f") },
            { QStringLiteral("e.list"), QStringList { QStringLiteral("a"), QStringLiteral("书\n"), QString() } },
            { QStringLiteral("f.empty list"), QStringList() },
            { QStringLiteral("g.large"), largeText(QStringLiteral("{\"id\":\"1\",\"title\":\"长夜\"},")) },
            { QStringLiteral("h.lone surrogate"), QString(QChar(0xD800)) + QStringLiteral("x") },
            { QStringLiteral("键 \"\\\u0002"), QStringLiteral("v") },
        };
        // The same store serves the whole test, so each later write builds on the state left by
        // the earlier ones. A fresh store would not show a mistake in what is carried from write
        // to write.
        PreferenceStore store(path());
        for (const auto& [key, value] : values)
            QVERIFY(await(setValue(store, key, value)));
        QCOMPARE(readFile(path()), documentOf(values));

        // From here on each change is made twice, once in the map that documentOf turns into the
        // expected bytes and once in the store.
        values[QStringLiteral("d.text")] = QStringLiteral("changed");
        values[QStringLiteral("e.list")] = QStringList { QStringLiteral("\"") };
        values.erase(QStringLiteral("b.int"));
        QVERIFY(await(store.setString(QStringLiteral("d.text"), QStringLiteral("changed"))));
        QVERIFY(await(store.setStringList(QStringLiteral("e.list"), { QStringLiteral("\"") })));
        QVERIFY(await(store.remove(QStringLiteral("b.int"))));
        QCOMPARE(readFile(path()), documentOf(values));

        // A text that grows or changes at its end, as the books list does with each import.
        const QString large = QStringLiteral("g.large");
        QString text = std::get<QString>(values[large]);
        const QStringList ends { QStringLiteral("]"), QStringLiteral(",{\"a\":\"长\\\"\n\"}]"), QStringLiteral("😀]"),
            QStringLiteral("]]"), QStringLiteral("\u0001"), QString() };
        for (const QString& end : ends) {
            // Drops the last character, then adds the new end. The text first ends in a comma,
            // which becomes "]"; the next round replaces that "]" with a further entry and a new
            // "]". The last end is empty, so that round only shortens the text by one.
            text = text.first(text.size() - 1) + end;
            values[large] = text;
            QVERIFY(await(store.setString(large, text)));
            QCOMPARE(readFile(path()), documentOf(values));
        }
        // A change near the front, unlike the ones above: everything after position 10 moves by
        // one, so the text is no longer the old one with a new end.
        text.insert(10, QStringLiteral("x"));
        values[large] = text;
        QVERIFY(await(store.setString(large, text)));
        QCOMPARE(readFile(path()), documentOf(values));

        QVERIFY(await(store.clear()));
        // Clearing leaves a file with an empty object; it does not delete the file.
        QCOMPARE(readFile(path()), documentOf({}));
    }

    void quickWritesShareOneConsistentFile()
    {
        PreferenceStore store(path());
        // The spy has to be connected before the first write, or a flush could go uncounted.
        QSignalSpy flushes(&store, &PreferenceStore::flushed);
        std::vector<QCoro::Task<bool>> writes;
        // Twenty keys are written ten times each. Key k19 gets 19, 39 and so on up to 199, so key
        // number k ends at 180 + k.
        for (int i = 0; i < 200; ++i)
            writes.push_back(store.setInt(QStringLiteral("k%1").arg(i % 20), i));
        writes.push_back(store.setString(QStringLiteral("last"), QStringLiteral("done")));
        // Reads see every change at once, before anything is on disk.
        QCOMPARE(store.getInt(QStringLiteral("k19")), std::optional<qint64>(199));
        // Each of the 201 tasks must report success although they share one flush. They are moved
        // because a QCoro task cannot be copied.
        for (auto& write : writes)
            QVERIFY(await(std::move(write)));
        QCOMPARE(flushes.count(), 1);

        const auto json = nlohmann::json::parse(readFile(path()).toStdString());
        // The twenty numbered keys and "last".
        QCOMPARE(json.size(), size_t(21));
        PreferenceStore reloaded(path());
        for (int k = 0; k < 20; ++k)
            QCOMPARE(reloaded.getInt(QStringLiteral("k%1").arg(k)), std::optional<qint64>(180 + k));
        QCOMPARE(reloaded.getString(QStringLiteral("last")), std::optional(QStringLiteral("done")));
    }

    void pendingChangesAreWrittenOnDestruction()
    {
        {
            PreferenceStore store(path());
            // The task is kept but not awaited, so the write may still be pending at the end of
            // the block. Locals are destroyed in reverse order: the task goes first, then the
            // store, whose destructor must write the change.
            auto unawaited = store.setString(QStringLiteral("k"), QStringLiteral("v"));
            Q_UNUSED(unawaited);
        }
        QCOMPARE(PreferenceStore(path()).getString(QStringLiteral("k")), std::optional(QStringLiteral("v")));
    }

    void corruptFileIsKeptAndStoreStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"a\": tr");
        // An existing file without a single byte counts as unreadable and is backed up, unlike a
        // file that does not exist.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        QTest::newRow("large text cut short") << QByteArray("{\"a\": \"") + QByteArray(100000, 'x');
        // The large text itself is complete here. Reading it directly must not skip the check of
        // what follows it.
        QTest::newRow("large text then garbage")
            << QByteArray("{\"a\": \"") + QByteArray(100000, 'x') + QByteArray("\" oops}");
        // The parser refuses bytes that are not UTF-8; so must the direct read of a large text.
        QTest::newRow("large text with a byte that is not UTF-8")
            << QByteArray("{\"a\": \"") + QByteArray(100000, 'x') + QByteArray("\xff\"}");
        // The three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("large text with an encoded surrogate")
            << QByteArray("{\"a\": \"") + QByteArray(100000, 'x') + QByteArray("\xed\xa0\x80\"}");
        // The brackets balance, so nothing but their depth makes this file unreadable.
        QTest::newRow("nested too deep") << QByteArray("{\"a\": ") + QByteArray(5000, '[') + QByteArray(5000, ']')
                + "}";
    }

    void corruptFileIsKeptAndStoreStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Must be set before the store is constructed, since that is when the file is read. Qt
        // Test also fails the test if the expected warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^preferences: .* is unreadable")));
        PreferenceStore store(path());
        QVERIFY(store.keys().isEmpty());
        QVERIFY(await(store.setBool(QStringLiteral("fresh"), true)));

        const QStringList backups = QFileInfo(path()).dir().entryList({ QStringLiteral("preferences.json.corrupt-*") });
        QCOMPARE(backups.size(), 1);
        // The backup must hold the original bytes even after the store has written a new file at
        // the old path.
        QCOMPARE(readFile(QFileInfo(path()).dir().filePath(backups.first())), content);
        QCOMPARE(PreferenceStore(path()).getBool(QStringLiteral("fresh")), std::optional(true));
    }

    // The process's store read on a thread of its own at the start is the store a read at first
    // use would give: the same values, the same keeping of an unreadable file, and later writes
    // reach the file.
    void readAheadGivesTheStoreAReadWouldGive_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QStringList>("keys");
        const QByteArray big = QByteArray("\"") + largeText(QStringLiteral("书")).toUtf8() + "\"";
        QTest::newRow("values and a large text")
            << QByteArray("{\"a\": true, \"big\": ") + big + "}" << QStringList { "a", "big" };
        QTest::newRow("no file") << QByteArray() << QStringList {};
        QTest::newRow("unreadable file") << QByteArray("{\"a\": tr") << QStringList {};
    }
    void readAheadGivesTheStoreAReadWouldGive()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, keys);
        // The shared instance may already exist with values of its own, so it is dropped before
        // the file under it is replaced.
        PreferenceStore::resetInstance();
        // The shared instance uses this path and not the temporary folder, so init() does not
        // clean up here. The old file and its backups are removed by hand, or they would upset the
        // count of backups below.
        const QString file = veskly::AppPaths::applicationSupportDir() + QStringLiteral("/preferences.json");
        QFile::remove(file);
        for (const QString& old : QFileInfo(file).dir().entryList({ QStringLiteral("preferences.json.corrupt-*") }))
            QFile::remove(QFileInfo(file).dir().filePath(old));
        // Null and empty differ here: a null array means that no file is made, while an empty one
        // would make a file of zero bytes.
        if (!content.isNull()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(content) == content.size());
        }
        // Content that is expected to give no keys marks the unreadable row.
        const bool unreadable = !content.isNull() && keys.isEmpty();
        if (unreadable)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^preferences: .* is unreadable")));

        // The expected warning is set up before this call, because the other thread may read the
        // file and warn at once.
        PreferenceStore::readAhead();
        PreferenceStore& store = PreferenceStore::instance();
        QStringList read = store.keys();
        // The order of keys() is not part of this test; the expected lists are in sorted order.
        read.sort();
        QCOMPARE(read, keys);
        if (keys.contains(QStringLiteral("big")))
            QCOMPARE(store.getString(QStringLiteral("big")), largeText(QStringLiteral("书")));
        QCOMPARE(QFileInfo(file).dir().entryList({ QStringLiteral("preferences.json.corrupt-*") }).size(),
            unreadable ? 1 : 0);

        QVERIFY(await(store.setInt(QStringLiteral("written"), 7)));
        // Dropping the instance forces the next call to read the file, so the 7 cannot come from
        // memory. The reset at the end leaves the next row without a store.
        PreferenceStore::resetInstance();
        QCOMPARE(PreferenceStore::instance().getInt(QStringLiteral("written")), std::optional<qint64>(7));
        PreferenceStore::resetInstance();
    }

    void failedWriteIsReportedAsFailure()
    {
        // The parent "folder" is a file, so nothing can be written there (even as root).
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The path leads through a regular file as if it were a folder, so neither the folder nor
        // the file can be created.
        PreferenceStore store(blocker + QStringLiteral("/preferences.json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^preferences: could not write")));
        QVERIFY(!await(store.setInt(QStringLiteral("k"), 1)));
        // A failed write does not undo the change: the store goes on returning the new value from
        // memory.
        QCOMPARE(store.getInt(QStringLiteral("k")), std::optional<qint64>(1));
        // The change is still unwritten, so the store tries again when it is destroyed at the end
        // of this function and warns a second time.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^preferences: could not write")));
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "PreferenceStoreTest.moc"
