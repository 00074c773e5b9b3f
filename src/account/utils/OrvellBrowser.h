#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace veskly {

// Where a link comes from, which decides what may be opened: the program's own configuration is
// trusted with web pages and mail links; anything a server sent (update links, other apps' links,
// images) opens only as an https page.
enum class LinkOrigin { program, server };

// The one way the account screens open a link: web pages in the external browser, mail links in the
// mail program. It logs and never fails.
class OrvellBrowser {
public:
    // Completes once the link has been handed over, or refused (logged). The title is for the page
    // and has no effect here.
    static QCoro::Task<> open(QString link, LinkOrigin origin, QString title = {});

    // Whether a parsed link of this origin may be opened.
    static bool isAllowed(const QUrl& url, LinkOrigin origin);
};

} // namespace veskly
