/*
 * Holds the scan page's text and list rules: sizes, shortened title lists, removal of repeated
 * finds, the result header and the summary after an import. The functions keep no state and work
 * only on their arguments. The import summary shortens its title lists through the same helper
 * that cuts any list to three entries.
 */
#include "reader/features/library/BookScanTexts.h"

#include <QSet>

#include <cmath>

namespace veskly {

QString BookScanTexts::formatBytes(qint64 bytes)
{
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // Rounded to the nearest whole KB: 1536 bytes are 1.5 and show as "2 KB".
    return QString::number(qint64(std::round(double(bytes) / 1024.0))) + QStringLiteral(" KB");
}

QString BookScanTexts::truncateList(const QStringList& texts)
{
    const QString head = texts.mid(0, 3).join(QStringLiteral("、"));
    return texts.size() > 3 ? head + QStringLiteral(" 等") : head;
}

QList<ScannedEpub> BookScanTexts::withoutRepeats(const QList<ScannedEpub>& results)
{
    QList<ScannedEpub> kept;
    QSet<QString> seen;
    for (const ScannedEpub& entry : results) {
        // Folder and URI stay out of the key, so copies of one file in two folders appear once.
        // The size comes last and holds no "|", so a "|" inside a name can't make two different
        // pairs equal.
        const QString key = entry.name + QLatin1Char('|') + QString::number(entry.size);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(entry);
    }
    return kept;
}

QString BookScanTexts::importSummary(
    int imported, const QStringList& skippedTitles, const QStringList& copyFailures, int importFailures)
{
    QStringList parts;
    if (imported > 0)
        parts << QStringLiteral("已导入 %1 本").arg(imported);
    if (!skippedTitles.isEmpty())
        parts << QStringLiteral("%1 本已在书架（%2）").arg(skippedTitles.size()).arg(truncateList(skippedTitles));
    // Copy failures come with names, import failures only as a number. Two named copy failures A
    // and B plus one import failure give "3 本失败（A、B）", so the total can exceed the names listed.
    const int failed = int(copyFailures.size()) + importFailures;
    if (failed > 0) {
        QString part = QStringLiteral("%1 本失败").arg(failed);
        if (!copyFailures.isEmpty())
            part += QStringLiteral("（") + truncateList(copyFailures) + QStringLiteral("）");
        parts << part;
    }
    return parts.isEmpty() ? QStringLiteral("未导入任何书籍") : parts.join(QStringLiteral("，"));
}

QString BookScanTexts::resultsHeader(int found, int selected, int onShelf)
{
    QString text = QStringLiteral("找到 %1 本，已选 %2 本").arg(found).arg(selected);
    if (onShelf > 0)
        text += QStringLiteral("，%1 本已在书架").arg(onShelf);
    return text;
}

} // namespace veskly
