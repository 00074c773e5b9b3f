/*
 * Five routes set up in the constructor work on shared public fields. An upload starts with a
 * request that returns two addresses ending in the same generated name; the PUT stores the body
 * under that name and the GET finds it there. Submit appends the form to the reports, and list
 * rebuilds its answer from them on each request, so a status or reply that a test changes in
 * between shows up in the next listing.
 */
#pragma once

// The feedback side of the account server on the loopback fixture: it hands out upload addresses on
// itself, stores what is put there and serves it back, keeps the reports it receives and lists them
// per device, newest first, with whatever status and reply a test gives them.

#include <QDateTime>

#include <map>

#include "AccountTestSupport.h"

namespace veskly::test {

// The routes capture this and the server is held by reference, so the fixture must stay at its
// address, and both must stay alive, for as long as requests are answered.
class FeedbackServerFixture {
public:
    struct Report {
        QList<QPair<QString, QString>> form;
        // Returns the first field of that name. A missing field and an empty one both give an
        // empty string.
        QString value(const QString& name) const
        {
            for (const auto& [key, v] : form) {
                if (key == name)
                    return v;
            }
            return {};
        }
        int status = 0;
        QString reply;
        qint64 createdAt = 0;
    };

    QList<Report> reports; // in the order received
    std::map<QString, QByteArray> files; // stored uploads by name
    int failUploadNumber = 0; // the n-th PUT (from 1) is refused with 403; 0: none

    explicit FeedbackServerFixture(FixtureHttpServer& server)
        : m_server(server)
    {
        server.route("POST", QStringLiteral("/api/feedback/upload-url"), [this](const RecordedRequest& r) {
            // The counter keeps equal file names apart: "a.png" requested twice becomes "1-a.png"
            // and then "2-a.png".
            const QString name = QStringLiteral("%1-%2").arg(++m_uploads).arg(r.formValue(QStringLiteral("fileName")));
            // Encoded so that a slash, space or question mark in the file name cannot alter the
            // address.
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(name));
            return envelope(600, {},
                { { "uploadUrl", (m_server.baseUrl() + QStringLiteral("/store/") + encoded).toStdString() },
                    { "publicUrl", (m_server.baseUrl() + QStringLiteral("/files/") + encoded).toStdString() } });
        });
        server.route("PUT", QStringLiteral("/store/*"), [this](const RecordedRequest& r) {
            // Refused uploads count too. With failUploadNumber 2 the first PUT is stored, the
            // second gets 403 and the third is stored; 0 never matches because the count starts at
            // 1.
            if (++m_puts == failUploadNumber)
                return FixtureResponse::text("denied", 403);
            // "/store/" has seven characters, so "/store/1-a.png" leaves "1-a.png". "/files/" is
            // equally long, which lets the GET route cut its path the same way and find the same
            // key.
            files[r.path.mid(7)] = r.body;
            return FixtureResponse::empty(200);
        });
        server.route("GET", QStringLiteral("/files/*"), [this](const RecordedRequest& r) {
            auto it = files.find(r.path.mid(7));
            if (it == files.end())
                return FixtureResponse::text("missing", 404);
            return FixtureResponse::text(it->second, 200, "image/png");
        });
        server.route("POST", QStringLiteral("/api/feedback/submit"), [this](const RecordedRequest& r) {
            Report report;
            report.form = r.form;
            report.createdAt = QDateTime::currentMSecsSinceEpoch();
            reports << report;
            // The id is the number of reports after the append, so the first report gets 1.
            return envelope(600, {}, { { "id", reports.size() } });
        });
        server.route("POST", QStringLiteral("/api/feedback/list"), [this](const RecordedRequest& r) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (auto it = reports.crbegin(); it != reports.crend(); ++it) {
                // Two missing device ids compare equal as empty strings, so a request without one
                // lists the reports sent without one.
                if (it->value(QStringLiteral("deviceId")) != r.formValue(QStringLiteral("deviceId")))
                    continue;
                nlohmann::ordered_json attachments = nlohmann::ordered_json::array();
                // Attachments are read from index 0 up to the first without a url: with 0, 1 and 3
                // present, only 0 and 1 are listed.
                for (int i = 0; !it->value(QStringLiteral("attachments[%1][url]").arg(i)).isEmpty(); ++i) {
                    const auto field = [&](const char* key) {
                        return it->value(QStringLiteral("attachments[%1][%2]").arg(i).arg(QLatin1String(key)))
                            .toStdString();
                    };
                    // Form values are text, so size goes out as a JSON string, not a number.
                    attachments.push_back({ { "url", field("url") }, { "name", field("name") },
                        { "mime", field("mime") }, { "size", field("size") }, { "kind", field("kind") } });
                }
                list.push_back({ { "title", it->value(QStringLiteral("title")).toStdString() },
                    { "content", it->value(QStringLiteral("content")).toStdString() }, { "status", it->status },
                    { "reply", it->reply.toStdString() },
                    { "deviceType", it->value(QStringLiteral("deviceType")).toStdString() },
                    { "attachments", attachments }, { "createdAt", it->createdAt } });
            }
            return envelope(600, {}, { { "list", list } });
        });
    }

private:
    FixtureHttpServer& m_server;
    int m_uploads = 0;
    int m_puts = 0;
};

} // namespace veskly::test
