#include "QuoteShareSheet.h"

#include "platform/widgets/SnackBar.h"

namespace veskly {

QCoro::Task<> showQuoteShareSheet(QWidget *context, QString, QString, QString, std::optional<QString>, QDateTime,
                                  QStringList)
{
    // The card page is not there yet; say so rather than do nothing.
    if (context)
        showSnackBar(context, QStringLiteral("书摘卡片尚未完成"), 1000);
    co_return;
}

} // namespace veskly
