/*
 * Sends feedback, uploads its attachments and lists earlier reports, all through form posts whose
 * JSON answers are checked for a success code. Each public call wraps its network part in
 * guardedCall, which lets FeedbackException through and turns other failures into the texts chosen
 * for that call. An upload takes two steps, asking the server for an address and then putting the
 * bytes there with a separate client. The attachment it returns has to be passed to submit to
 * become part of a report. The service must outlive its running calls, since they use it again
 * after each wait.
 */
#include "account/services/FeedbackService.h"

#include <stdexcept>

#include "account/log/UnifiedLog.h"
#include "account/network/ApiResponse.h"
#include "account/network/HttpHost.h"
#include "account/network/TransferUrl.h"
#include "account/services/AccountService.h"
#include "account/utils/AccountPlatform.h"
#include "platform/HttpClient.h"
#include "platform/OutsideJson.h"

namespace veskly {

namespace {

using Form = QList<QPair<QString, QString>>;

const QString kTag = QStringLiteral("Feedback");

// The failure texts of one call.
struct CallTexts {
    QString refused; // an answer with another code and no msg
    QString network; // the HTTP client failed
    QString other; // anything else
};

const CallTexts kSubmitTexts { QStringLiteral("提交失败，请稍后再试"), QStringLiteral("网络异常，请稍后再试"),
    QStringLiteral("提交失败，请稍后再试") };
const CallTexts kUploadTexts { QStringLiteral("获取上传凭证失败"), QStringLiteral("附件上传网络异常，请稍后再试"),
    QStringLiteral("附件上传失败，请稍后再试") };
const CallTexts kListTexts { QStringLiteral("获取反馈列表失败"), QStringLiteral("网络异常，请稍后再试"),
    QStringLiteral("获取反馈列表失败，请稍后再试") };

// A code that is present but not a number: the answer cannot be trusted at all.
struct MalformedCode : std::runtime_error {
    // As this is no FeedbackException, guardedCall replaces it with the call's "other" text, and
    // the server's msg is not shown.
    MalformedCode()
        : std::runtime_error("code is not a number")
    {
    }
};

// The answer as a JSON object, or the failure the user sees.
Json envelopeOf(const Json& body)
{
    if (body.is_object())
        return body;
    // The body may also be a JSON string that itself holds the object's text, so it is decoded
    // once more. A string of blanks counts as an empty answer.
    if (body.is_string()) {
        const QString text = toQString(body.get<std::string>()).trimmed();
        if (text.isEmpty())
            throw FeedbackException(QStringLiteral("网络返回为空，请稍后再试"));
        const std::string utf8 = toStd(text);
        // Text that is no JSON at all is "any other error"; JSON of another shape is a format fault.
        const Json decoded = parseOutsideJson(utf8);
        if (decoded.is_discarded())
            throw std::invalid_argument("the answer is no JSON");
        // Valid JSON of another kind, such as an array, falls through to the format message below.
        if (decoded.is_object())
            return decoded;
    }
    throw FeedbackException(QStringLiteral("网络返回格式异常，请稍后再试"));
}

bool isSuccess(const Json& envelope)
{
    // A missing or null code is a plain refusal, so the caller goes on to show the server's msg or
    // its own fallback.
    const Json& code = jsonField(envelope, "code");
    if (code.is_null())
        return false;
    if (!code.is_number())
        throw MalformedCode();
    return jsonInt(code) == ApiResponse<Json>::successCode;
}

// The server's own msg wins; the fallback is used when it is absent, null or empty.
FeedbackException refusal(const Json& envelope, const QString& fallback)
{
    const Json& msg = jsonField(envelope, "msg");
    const QString text = msg.is_null() ? QString() : jsonString(msg);
    return FeedbackException(text.isEmpty() ? fallback : text);
}

// Runs one call and turns its failures into the user's messages.
template <typename T> QCoro::Task<T> guardedCall(QCoro::Task<T> call, CallTexts texts)
{
    // The task's exception surfaces at the co_await, so the waiting has to happen inside the try.
    // FeedbackException is caught first to keep its text, which the last handler would otherwise
    // overwrite.
    try {
        co_return co_await std::move(call);
    } catch (const FeedbackException&) {
        throw;
    } catch (const HttpError&) {
        throw FeedbackException(texts.network);
    } catch (...) {
        throw FeedbackException(texts.other);
    }
}

QString trimmedText(const QString& text)
{
    return text.trimmed();
}

} // namespace

// The text is kept twice: as UTF-8 for what() and as a QString for display.
FeedbackException::FeedbackException(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString FeedbackException::toString() const
{
    return QStringLiteral("FeedbackException: ") + m_message;
}

FeedbackService::FeedbackService(OrvellAccountConfig config, AccountService& accounts, HttpClient& accountClient)
    : m_config(std::move(config))
    , m_accounts(accounts)
    , m_client(accountClient)
{
}

HttpClientOptions FeedbackService::uploadClientOptions()
{
    HttpClientOptions options;
    options.connectTimeoutMs = 15000;
    options.sendTimeoutMs = 30000;
    options.receiveTimeoutMs = 15000;
    // No redirect is followed, so the bytes are not carried on to an address that uploadAttachment
    // has not checked.
    options.maxRedirects = 0;
    return options;
}

QCoro::Task<Json> FeedbackService::post(QString path, Form form)
{
    HttpRequest request;
    request.method = "POST";
    request.path = path;
    request.form = std::move(form);
    // A failed send leaves as HttpError for guardedCall to translate. Only the shape of the answer
    // is checked here; the code is left to the caller.
    const HttpResponse response = co_await m_client.send(std::move(request));
    co_return envelopeOf(HttpHost::responseData(response));
}

QCoro::Task<QString> FeedbackService::submit(QString title, QString content, QString contact, FeedbackKind kind,
    QString logs, QList<FeedbackAttachment> attachments)
{
    // Trimming comes before the checks, so a title of blanks counts as empty and outer blanks do
    // not use up the length limits.
    title = trimmedText(title);
    content = trimmedText(content);
    contact = trimmedText(contact);
    // The contact may stay empty. These checks run before any request is made.
    if (title.isEmpty() || content.isEmpty())
        throw FeedbackException(QStringLiteral("标题和内容必须填写"));
    if (title.size() > kTitleMax || content.size() > kContentMax || contact.size() > kContactMax)
        throw FeedbackException(QStringLiteral("内容超出长度限制，请精简后再提交"));

    // Everything arrives as a parameter because a coroutine copies its parameters into its own
    // frame, whereas captures would stay in the lambda object.
    auto call = [](FeedbackService* self, QString title, QString content, QString contact, FeedbackKind kind,
                    QString logs, QList<FeedbackAttachment> attachments) -> QCoro::Task<QString> {
        const QString deviceId = co_await self->m_accounts._deviceId();
        // Without a local session the token field is sent empty, so a report does not require a
        // login.
        const std::optional<AccountSession> session = co_await self->m_accounts.getLocalSession();
        Form form {
            { QStringLiteral("appId"), self->m_config.appId },
            { QStringLiteral("deviceId"), deviceId },
            { QStringLiteral("title"), title },
            { QStringLiteral("content"), content },
            { QStringLiteral("contact"), contact },
            { QStringLiteral("token"), session ? session->token : QString() },
            { QStringLiteral("appVersion"), self->m_config.appVersion },
            { QStringLiteral("deviceType"), accountPlatformName() },
            { QStringLiteral("kind"), QString::number(int(kind)) },
            { QStringLiteral("logs"), logs },
        };
        // Attachments beyond kMaxAttachments are left out of the form without an error.
        for (int i = 0; i < attachments.size() && i < kMaxAttachments; ++i) {
            const Json fields = attachments[i].toJson();
            for (const auto& [key, value] : fields.items()) {
                // Nested fields become flat form names: the key k of the second attachment is sent
                // as attachments[1][k].
                const QString name = QStringLiteral("attachments[%1][%2]").arg(i).arg(toQString(key));
                form.append({ name, jsonString(value) });
            }
        }
        const QString path = QStringLiteral("feedback/submit");
        const Json envelope = co_await self->post(path, std::move(form));
        if (!isSuccess(envelope))
            throw refusal(envelope, kSubmitTexts.refused);
        // A success without an id still counts as submitted and returns an empty string.
        const Json& id = jsonField(jsonField(envelope, "data"), "id");
        co_return id.is_null() ? QString() : jsonString(id);
    };
    QCoro::Task<QString> guarded
        = guardedCall(call(this, title, content, contact, kind, std::move(logs), std::move(attachments)), kSubmitTexts);
    co_return co_await std::move(guarded);
}

QCoro::Task<FeedbackAttachment> FeedbackService::uploadAttachment(QByteArray bytes, QString fileName, QString mime)
{
    if (bytes.isEmpty())
        throw FeedbackException(QStringLiteral("附件内容为空"));
    // The mime type given by the caller picks the size limit and the wording, and later the kind
    // if the server names none.
    const bool image = mime.startsWith(QLatin1String("image/"));
    const qint64 limit = image ? kImageLimit : kFileLimit;
    if (bytes.size() > limit) {
        // Whole mebibytes by integer division: a limit of 5242880 bytes would read as 5.
        const QString mib = QString::number(limit / (1024 * 1024));
        throw FeedbackException(image ? QStringLiteral("单张图片不能超过 %1MB").arg(mib)
                                      : QStringLiteral("单个附件不能超过 %1MB").arg(mib));
    }

    auto call = [](FeedbackService* self, QByteArray bytes, QString fileName, QString mime,
                    bool image) -> QCoro::Task<FeedbackAttachment> {
        const QString deviceId = co_await self->m_accounts._deviceId();
        Form form {
            { QStringLiteral("appId"), self->m_config.appId },
            { QStringLiteral("deviceId"), deviceId },
            { QStringLiteral("fileName"), fileName },
            { QStringLiteral("mime"), mime },
            { QStringLiteral("size"), QString::number(bytes.size()) },
        };
        const QString path = QStringLiteral("feedback/upload-url");
        const Json envelope = co_await self->post(path, std::move(form));
        if (!isSuccess(envelope))
            throw refusal(envelope, kUploadTexts.refused);
        // Data that is no object becomes an empty one, so both addresses come out empty and the
        // check below reports the faulty credential.
        const Json data = jsonMap(jsonField(envelope, "data")).value_or(Json::object());
        const QString uploadUrl = jsonString(jsonField(data, "uploadUrl"));
        const QString publicUrl = jsonString(jsonField(data, "publicUrl"));
        const QString givenMime = jsonString(jsonField(data, "mime"));
        const QString givenKind = jsonString(jsonField(data, "kind"));
        // A type named by the server replaces the caller's. The same value goes into the PUT
        // header and the returned attachment, so the two agree.
        const QString finalMime = givenMime.isEmpty() ? mime : givenMime;
        const QString kind
            = !givenKind.isEmpty() ? givenKind : (image ? QStringLiteral("image") : QStringLiteral("file"));
        if (uploadUrl.isEmpty() || publicUrl.isEmpty())
            throw FeedbackException(QStringLiteral("上传凭证异常，请稍后再试"));
        // The user's picture goes only where nobody can read it on the way.
        const QUrl target(uploadUrl, QUrl::StrictMode);
        // Tested before the storage client exists, so a refused address receives none of the
        // bytes. The log gets the redacted form of the address.
        if (!isTrustedTransferUrl(target)) {
            UnifiedLog::warn(kTag, QStringLiteral("upload address refused: ") + redactedUrl(target));
            throw FeedbackException(QStringLiteral("上传凭证异常，请稍后再试"));
        }

        // A client of its own gives the transfer the longer send timeout and the redirect ban,
        // leaving m_client as it is.
        HttpClient storage(uploadClientOptions());
        HttpRequest put;
        put.method = "PUT";
        put.path = target.toString(QUrl::FullyEncoded);
        put.headers
            = { { "content-type", finalMime.toUtf8() }, { "content-length", QByteArray::number(bytes.size()) } };
        put.body = bytes;
        // The answer is not used. An HttpError thrown here becomes the upload's network text, and
        // no attachment is returned.
        co_await storage.send(std::move(put));

        FeedbackAttachment attachment;
        // The public address is recorded, not the one the bytes were put to.
        attachment.url = publicUrl;
        attachment.name = fileName;
        attachment.mime = finalMime;
        attachment.size = bytes.size();
        attachment.kind = kind;
        co_return attachment;
    };
    QCoro::Task<FeedbackAttachment> guarded
        = guardedCall(call(this, std::move(bytes), std::move(fileName), std::move(mime), image), kUploadTexts);
    co_return co_await std::move(guarded);
}

QCoro::Task<QList<FeedbackItem>> FeedbackService::listMy()
{
    auto call = [](FeedbackService* self) -> QCoro::Task<QList<FeedbackItem>> {
        const QString deviceId = co_await self->m_accounts._deviceId();
        Form form {
            { QStringLiteral("appId"), self->m_config.appId },
            { QStringLiteral("deviceId"), deviceId },
        };
        const QString path = QStringLiteral("feedback/list");
        const Json envelope = co_await self->post(path, std::move(form));
        if (!isSuccess(envelope))
            throw refusal(envelope, kListTexts.refused);
        QList<FeedbackItem> items;
        // A success whose data is no object yields an empty list, not an error.
        const std::optional<Json> data = jsonMap(jsonField(envelope, "data"));
        if (data) {
            for (const Json& entry : jsonMapList(jsonField(*data, "list")))
                items.append(FeedbackItem::fromJson(entry));
        }
        co_return items;
    };
    QCoro::Task<QList<FeedbackItem>> guarded = guardedCall(call(this), kListTexts);
    co_return co_await std::move(guarded);
}

} // namespace veskly
