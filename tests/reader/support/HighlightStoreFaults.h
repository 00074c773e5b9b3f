#pragma once

#include <QString>

#include <functional>

#include "reader/core/AppDatabase.h"
#include "reader/core/SqlTable.h"
#include "support/TestSupport.h"

namespace veskly::test {

// Makes the real database refuse every write of one kind ("INSERT" or "DELETE") on the highlight
// table until allowed again, as a full disk would.
inline void failHighlightWrites(const QString& event)
{
    const QString sql = QStringLiteral("CREATE TRIGGER IF NOT EXISTS test_fail_%1 BEFORE %1 ON highlights "
                                       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
                            .arg(event);
    std::function<bool(db::Connection&)> job = [sql](db::Connection& c) {
        c.execute(sql);
        return true;
    };
    await(sharedDatabase().run<bool>(job));
}

inline void allowHighlightWrites()
{
    std::function<bool(db::Connection&)> job = [](db::Connection& c) {
        c.execute(QStringLiteral("DROP TRIGGER IF EXISTS test_fail_INSERT"));
        c.execute(QStringLiteral("DROP TRIGGER IF EXISTS test_fail_DELETE"));
        return true;
    };
    await(sharedDatabase().run<bool>(job));
}

} // namespace veskly::test
