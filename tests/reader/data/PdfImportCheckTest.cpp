// PDFs at the edges through the program's own import: each is read by the check's helper process
// before the program takes it in. An encrypted, a truncated or a damaged file is refused with its
// own text, one whose structure cannot be read in time (a page tree 100,000 levels deep) is refused
// after the time limit, hostile outlines are taken in whole, an import can be cancelled, and a bad
// file never holds back the next one.
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "reader/support/LibraryFixtures.h"
#include "reader/data/BookRepository.h"
#include "reader/data/PdfImportCheck.h"
#include "support/TestSupport.h"

using namespace veskly;
using namespace veskly::test;

namespace {

// The helper processes of this test still running.
int runningChecks()
{
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QStringList after = line.mid(close + 2).split(QLatin1Char(' '));
        if (line.contains(QStringLiteral("(veskly-pdf-chec")) && after.value(1) == self && after.value(0) != u"Z")
            ++count;
    }
    return count;
}

} // namespace

class PdfImportCheckTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    QString goodPdf(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        return writePdf(path, { { { 300, 400 }, QStringLiteral("Hello edges") }, { { 300, 400 }, {}, true } })
            ? path
            : QString();
    }

    // The text an import of the file was refused with; empty when it was taken in.
    static QString refusal(const QString& path, QPointer<ImportCancel> cancel = {})
    {
        try {
            const Book book = await(BookRepository().importBook(path, cancel), 120000);
            return book.id.isEmpty() ? QStringLiteral("no book") : QString();
        } catch (const InvalidBookFileError& e) {
            return QString::fromStdString(e.what());
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(PdfImportCheck::helperPath()), qPrintable(PdfImportCheck::helperPath()));
    }

    void init() { PdfImportCheck::timeLimitMs() = 20000; }

    void refusedAtImport_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        const QString good = goodPdf(QStringLiteral("good.pdf"));
        QVERIFY(!good.isEmpty());
        const QString encrypted = m_dir.filePath(QStringLiteral("encrypted.pdf"));
        QVERIFY(runTool(QStringLiteral("qpdf"),
            { QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"), QStringLiteral("256"),
                QStringLiteral("--"), good, encrypted }));
        QFile whole(good);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();

        QTest::newRow("encrypted") << encrypted << PdfImportCheck::encryptedText;
        QTest::newRow("truncated") << write(QStringLiteral("truncated.pdf"), bytes.left(bytes.size() * 6 / 10))
                                   << PdfImportCheck::truncatedText;
        QTest::newRow("damaged") << write(QStringLiteral("damaged.pdf"),
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n")
                                 << PdfImportCheck::unreadableText;
    }

    void refusedAtImport()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QCOMPARE(refusal(file), error);
        // Nothing of it stays behind.
        const QList<Book> books = await(BookRepository().loadBooks());
        const QString title = QFileInfo(file).completeBaseName();
        QVERIFY(std::none_of(books.begin(), books.end(), [&](const Book& b) { return b.title == title; }));
        QCOMPARE(runningChecks(), 0);
    }

    // A page tree far deeper than any book is refused once the check has run past its limit.
    void structureThatCannotBeReadInTime()
    {
        PdfImportCheck::timeLimitMs() = 4000;
        const QString deep = write(QStringLiteral("deep-tree.pdf"), deepPageTreePdf(100000));
        QVERIFY(!deep.isEmpty());
        QElapsedTimer clock;
        clock.start();
        const QString error = refusal(deep);
        QVERIFY2(error == PdfImportCheck::timeoutText || error == PdfImportCheck::unreadableText, qPrintable(error));
        QVERIFY2(clock.elapsed() < 30000, "the refusal comes within the limit");
        QVERIFY(waitUntil([] { return runningChecks() == 0; }));
    }

    // Outlines that loop or nest without end cost the import nothing: the book comes in with its
    // cover, and opens.
    void hostileOutlinesImport_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::newRow("looping outline") << loopingOutlinePdf();
        QTest::newRow("outline 20000 deep") << deepOutlinePdf(20000);
    }

    void hostileOutlinesImport()
    {
        QFETCH(QByteArray, pdf);
        const QString path = write(QStringLiteral("%1.pdf").arg(QTest::currentDataTag()), pdf);
        const Book book = await(BookRepository().importBook(path), 60000);
        QVERIFY(book.coverPath && QFileInfo::exists(*book.coverPath));
    }

    // A check that hangs holds up neither the next import nor the program's PDF work, and stops at
    // once when cancelled.
    void aBadFileHoldsNoOtherBack()
    {
        const QString deep = write(QStringLiteral("deep-tree.pdf"), deepPageTreePdf(100000));
        const QString good = goodPdf(QStringLiteral("next.pdf"));
        auto* cancel = new ImportCancel(this);
        std::optional<QString> badOutcome;
        auto watchBad = [&]() -> QCoro::Task<> {
            try {
                const BookRepository repository;
                QCoro::Task<Book> importing = repository.importBook(deep, cancel);
                co_await std::move(importing);
                badOutcome = QStringLiteral("imported");
            } catch (const ImportCancelledError&) {
                badOutcome = QStringLiteral("cancelled");
            } catch (const std::exception& e) {
                badOutcome = QString::fromStdString(e.what());
            }
        };
        QCoro::Task<> bad = watchBad();
        QVERIFY(waitUntil([] { return runningChecks() == 1; }));

        const Book next = await(BookRepository().importBook(good), 30000);
        QVERIFY(next.coverPath && QFileInfo::exists(*next.coverPath));
        QVERIFY2(!badOutcome, "the bad file's check is still running");

        cancel->cancel();
        QVERIFY(waitUntil([&] { return badOutcome.has_value(); }, 5000));
        QCOMPARE(*badOutcome, QStringLiteral("cancelled"));
        QVERIFY(waitUntil([] { return runningChecks() == 0; }));
        const QList<Book> books = await(BookRepository().loadBooks());
        QVERIFY(std::any_of(books.begin(), books.end(), [&](const Book& b) { return b.id == next.id; }));
        QVERIFY(std::none_of(
            books.begin(), books.end(), [](const Book& b) { return b.title == QLatin1String("deep-tree"); }));
    }
};

QTEST_MAIN(PdfImportCheckTest)
#include "PdfImportCheckTest.moc"
