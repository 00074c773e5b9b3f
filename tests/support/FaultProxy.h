#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <optional>

#include "FixtureHttpServer.h"

namespace veskly::test {

// A reverse proxy on 127.0.0.1 between the program and a real server (WebDAV, S3, …), which
// passes requests through and, when told to, answers the way servers and networks do on a bad day.
// Every request is recorded.
class FaultProxy : public QObject {
    Q_OBJECT
public:
    enum class Fault {
        Status, // answers the rule's status itself (500, 502, 503, 504, 429); the server never hears
        ResetBeforeAnswer, // closes the connection without any answer; the server never hears
        CutBody, // the server does the work; its answer's body is cut and the connection closed
        Hang, // never answers and keeps the connection open
        HtmlPage, // answers 200 with an HTML error page
        EmptyMultistatus, // answers 207 with a multistatus that holds no response at all
        DropListingEntry, // passes a multistatus listing on with one file's response left out
        Drip, // passes the server's answer on one byte every dripMs, so no read time-out ever fires
        HugeListing, // answers 207 with a well-formed multistatus of hugeBytes, sent chunked
    };

    struct Rule {
        QByteArray method; // empty: any method
        QString pathContains; // empty: any path (decoded)
        Fault fault = Fault::Status;
        int status = 503; // for Fault::Status
        int times = 1; // how many matching requests meet it
        QByteArray header; // only requests carrying this header value ("Depth: 1")
        QString entry; // for Fault::DropListingEntry: the file to leave out (empty: the first ".json")
        int dripMs = 20000; // for Fault::Drip
        qint64 hugeBytes = qint64(400) << 20; // for Fault::HugeListing
    };

    // One fault that met a request.
    struct Injected {
        int request = 0; // index in requests()
        QByteArray method;
        QString path;
        Fault fault;
        int status = 0;
    };

    // upstream: the real server's origin, "http://127.0.0.1:<port>".
    explicit FaultProxy(const QString& upstream, QObject* parent = nullptr);
    ~FaultProxy() override;

    // "http://127.0.0.1:<proxy port>"; a path on the upstream server is reached under the same path here.
    QString baseUrl() const { return m_server.baseUrl(); }

    // Passes the client's Host header on unchanged (servers that check signatures over it).
    void setKeepsHost(bool keep) { m_keepsHost = keep; }
    // Answers as servers without entity tags give them: no ETag header, and listings (WebDAV
    // multistatus, S3 object lists) without their tags. Faults still apply.
    void setStripsEntityTags(bool strip) { m_stripsEntityTags = strip; }

    // Rules are tried in the order given; a rule is used up after `times` requests.
    void inject(Rule rule);
    void clearFaults();

    // Besides the rules: every request meets a fault drawn from `faults` with this probability.
    // A passing fault (503, 504, reset, hang, cut body) never meets the same request twice in a row,
    // so the client's retry gets through.
    void setRandomFaults(quint32 seed, double probability, QList<Rule> faults);

    const QList<RecordedRequest>& requests() const { return m_server.requests(); }
    int requestCount() const { return m_server.requestCount(); }
    int countOf(const QByteArray& method) const;
    void clearRequests() { m_server.clearRequests(); }
    const QList<Injected>& injected() const { return m_injected; }
    FixtureHttpServer& server() { return m_server; }

    static QString faultName(Fault fault);

private:
    void handle(const RecordedRequest& request, FixtureResponder respond);
    std::optional<Rule> takeRule(const RecordedRequest& request);
    void forward(const RecordedRequest& request, std::function<void(std::optional<FixtureResponse>)> done);
    // Passes the server's answer on as change makes it (502 when the server cannot be reached).
    void forwardChanged(const RecordedRequest& request, FixtureResponder respond,
        std::function<FixtureResponse(FixtureResponse)> change);
    void forwardAsIs(const RecordedRequest& request, std::function<void(std::optional<FixtureResponse>)> done);
    void apply(const Rule& rule, const RecordedRequest& request, FixtureResponder respond);

    FixtureHttpServer m_server;
    QString m_upstream;
    QNetworkAccessManager m_network;
    QList<Rule> m_rules;
    QList<Rule> m_randomFaults;
    double m_randomProbability = 0;
    QRandomGenerator m_random;
    QByteArray m_lastPassingFaultTarget;
    QList<Injected> m_injected;
    bool m_keepsHost = false;
    bool m_stripsEntityTags = false;
};

} // namespace veskly::test
