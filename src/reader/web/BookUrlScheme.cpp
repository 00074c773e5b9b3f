/*
 * Hands book files to the kernel page under a URL scheme of their own. Ids are checked both when a
 * URL is built and when one is read, so the handler looks up well-formed ids only. A file is
 * reachable between serve and its matching stopServing; requestStarted finds it in the same table
 * and streams it from disk.
 */
#include "BookUrlScheme.h"

#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "account/log/UnifiedLog.h"
#include "reader/data/BookRepository.h"

namespace veskly {

void BookUrlScheme::registerScheme()
{
    // An unknown name yields a scheme with an empty name, so the test passes only after a
    // registration. It lets a second call return early when the profile is made anew.
    if (QWebEngineUrlScheme::schemeByName(kName).name() == kName)
        return;
    QWebEngineUrlScheme scheme(kName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local: only local pages (the kernel page is a file) may load it, never a page from the web.
    // CorsEnabled lets that page read the response. Nothing here is ever a page of its own.
    scheme.setFlags(
        QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl BookUrlScheme::urlOf(const QString& bookId)
{
    if (!BookRepository::isValidBookId(bookId))
        throw BookArgumentError(QStringLiteral("无效的书籍编号：") + bookId);
    return QUrl(QLatin1String(kName) + QLatin1Char(':') + bookId);
}

std::optional<QString> BookUrlScheme::bookIdOf(const QUrl& url)
{
    // With path syntax the id is the whole path, so a host, query or fragment means another kind
    // of URL.
    if (url.scheme() != QLatin1String(kName) || url.hasQuery() || url.hasFragment() || !url.host().isEmpty())
        return std::nullopt;
    const QString id = url.path();
    if (!BookRepository::isValidBookId(id))
        return std::nullopt;
    return id;
}

void BookSchemeHandler::serve(const QString& bookId, const QString& filePath)
{
    // A new entry starts at zero pages. Serving an id again replaces its path and raises the
    // count: two serves need two stops.
    Served& served = m_files[bookId];
    served.path = filePath;
    ++served.pages;
}

void BookSchemeHandler::stopServing(const QString& bookId)
{
    auto it = m_files.find(bookId);
    if (it != m_files.end() && --it->pages <= 0)
        m_files.erase(it);
}

void BookSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const std::optional<QString> id = BookUrlScheme::bookIdOf(url);
    const auto served = id ? m_files.constFind(*id) : m_files.constEnd();
    if (job->requestMethod() != "GET" || served == m_files.constEnd()) {
        UnifiedLog::warn(QStringLiteral("ReaderWeb"), QStringLiteral("book request refused: ") + url.toString());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The job owns the file, which therefore stays open while the engine reads the reply and is
    // closed with the job.
    auto* file = new QFile(served->path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        UnifiedLog::warn(QStringLiteral("ReaderWeb"),
            QStringLiteral("book file unreadable for %1: %2").arg(*id, file->errorString()));
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(QByteArrayLiteral("application/epub+zip"), file);
}

} // namespace veskly
