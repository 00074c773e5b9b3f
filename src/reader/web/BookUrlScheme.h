#pragma once

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

namespace veskly {

// The scheme under which the kernel page reads the open book's file: "vkbook:<book id>". The file
// reaches the page as it is, without passing through scripts or the web channel.
namespace BookUrlScheme {
inline constexpr char kName[] = "vkbook";
// Makes the scheme known to the web engine; must run before the engine's first object exists.
void registerScheme();
// Throws BookArgumentError for a malformed id.
QUrl urlOf(const QString& bookId);
// The well-formed book id a URL of the scheme names; none for anything else.
std::optional<QString> bookIdOf(const QUrl& url);
} // namespace BookUrlScheme

// Answers the kernel pages of one profile: a GET of a book being served gets its file, read-only;
// every other request is refused.
class BookSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Serves the book's file until stopServing (a reading page serves the book it opened).
    void serve(const QString& bookId, const QString& filePath);
    void stopServing(const QString& bookId);
    bool isServing(const QString& bookId) const { return m_files.contains(bookId); }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    // Book id to file; counted, so a book open in two pages stays served while one remains.
    struct Served {
        QString path;
        int pages = 0;
    };
    QHash<QString, Served> m_files;
};

} // namespace veskly
