/*
 * Maps logical font names to installed families, falling back to loading known font files.
 * Registration fills a cache guarded by one mutex, and lookups trigger that registration
 * themselves if it has not run yet. Names that fail to resolve stay out of the cache, so a lookup
 * gives an empty family and a later registration tries them again.
 */
#include "AppFonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>

namespace veskly {

namespace {

struct FontEntry {
    QString logicalName;
    QString family;
    QStringList files;
};

const QList<FontEntry>& table()
{
    static const QList<FontEntry> entries {
        { AppFonts::kSourceHanSerif, QStringLiteral("Noto Serif CJK SC"),
            { QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"),
                QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc") } },
        { AppFonts::kLxgwWenKai, QStringLiteral("LXGW WenKai"),
            { QStringLiteral("/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf"),
                QStringLiteral("/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Bold.ttf"),
                QStringLiteral("/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Light.ttf") } },
    };
    return entries;
}

QMutex g_mutex;
QHash<QString, QString> g_resolved; // logical name → family
bool g_registered = false;

QString resolve(const FontEntry& entry)
{
    if (QFontDatabase::hasFamily(entry.family))
        return entry.family;
    // The system's font list lacks it (a bare container, a custom font set-up): add the files.
    QString found;
    // Every existing file is added, even after a match, so the other weights load too. The
    // expected family wins over any other; failing that, the first family found is kept, and with
    // no loadable file the result is empty.
    for (const QString& file : entry.files) {
        if (!QFileInfo::exists(file))
            continue;
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.contains(entry.family))
            found = entry.family;
        else if (found.isEmpty() && !families.isEmpty())
            found = families.first();
    }
    return found;
}

} // namespace

QStringList AppFonts::registerAll()
{
    QMutexLocker lock(&g_mutex);
    QStringList missing;
    for (const FontEntry& entry : table()) {
        if (!g_resolved.contains(entry.logicalName)) {
            const QString family = resolve(entry);
            if (!family.isEmpty())
                g_resolved.insert(entry.logicalName, family);
        }
        if (!g_resolved.contains(entry.logicalName))
            missing << entry.logicalName;
    }
    // Set even when names are missing, so lookups do not repeat the file search each time.
    g_registered = true;
    return missing;
}

QString AppFonts::familyOf(const QString& logicalName)
{
    bool registered = false;
    {
        // The lock ends with this block because registerAll takes the same non-recursive mutex and
        // would deadlock. Two threads may both go on to register; the second skips names already
        // resolved.
        QMutexLocker lock(&g_mutex);
        registered = g_registered;
    }
    // Reached before the start-up registration (tools, tests): register now.
    if (!registered)
        registerAll();
    QMutexLocker lock(&g_mutex);
    return g_resolved.value(logicalName);
}

QStringList AppFonts::familiesFor(const QString& logicalName, const QStringList& fallbacks)
{
    QStringList families;
    const QString family = familyOf(logicalName);
    if (!family.isEmpty())
        families << family;
    // Keeps the order and drops repeats: family A with fallbacks B, A, B gives A, B.
    for (const QString& f : fallbacks)
        if (!families.contains(f))
            families << f;
    return families;
}

} // namespace veskly
