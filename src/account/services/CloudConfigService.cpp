/*
 * Moves the account configuration document between this machine and the account server, encrypted
 * on the way out and decrypted on the way in. The session and by-user variants share one push, one
 * pull and one HTTP call, differing in path, id field and whether the account's salt is passed on.
 * A push stores the local copy, then encrypts and uploads; a pull downloads, decrypts and parses
 * before it replaces the local copy. Errors travel as exceptions up to push and pull, which turn
 * them into false or a failed status.
 */
#include "account/services/CloudConfigService.h"

#include <QDateTime>
#include <QDebug>

#include "account/log/UnifiedLog.h"
#include "account/network/HttpHost.h"
#include "account/services/CloudCryptoService.h"
#include "account/utils/AccountErrors.h"
#include "platform/HttpClient.h"
#include "platform/OutsideJson.h"
#include "platform/PreferenceStore.h"
#include "platform/SecureStore.h"

namespace veskly {

namespace {

const QString kTag = QStringLiteral("CloudConfigService");

// A JSON integer as the server sends it; a text or a fraction is the wrong type.
std::optional<qint64> integerField(const Json& data, const char* key, bool* wrongType)
{
    const Json& value = jsonField(data, key);
    if (value.is_null())
        return std::nullopt;
    // The flag is set but never cleared, so a caller can read several fields with one flag and
    // check it once. The number 12 gives 12; the text "12" and the fraction 12.5 give none and set
    // the flag.
    if (!value.is_number_integer()) {
        *wrongType = true;
        return std::nullopt;
    }
    return value.get<qint64>();
}

std::optional<QString> textField(const Json& data, const char* key, bool* wrongType)
{
    const Json& value = jsonField(data, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string()) {
        *wrongType = true;
        return std::nullopt;
    }
    return toQString(value.get<std::string>());
}

} // namespace

// The base class is built first, while msg still holds its text; the move into m_msg comes after.
// A code of 601 ends the text with "(code: 601)", none with "(code: null)".
CloudConfigApiException::CloudConfigApiException(QString msg, std::optional<qint64> code)
    : std::runtime_error((
        "CloudConfigApiException: " + msg + " (code: " + (code ? QString::number(*code) : QStringLiteral("null")) + ")")
                             .toStdString())
    , m_msg(std::move(msg))
    , m_code(code)
{
}

QString CloudConfigApiException::toString() const
{
    return QString::fromUtf8(what());
}

CloudConfigApi::CloudConfigApi(HttpClient* client)
    : m_client(client)
{
}

// The default client is looked up at each call; a given one is not owned and must outlive this
// object.
HttpClient& CloudConfigApi::client() const
{
    return m_client ? *m_client : HttpHost::forBaseUrl().client();
}

// Sends one request and unwraps the answer's code, msg and data. A code of 600 or 0 returns data;
// a transport failure, a malformed answer or another code throws CloudConfigApiException.
// Parameters are taken by value so that they live on while the coroutine waits.
QCoro::Task<Json> CloudConfigApi::call(bool save, QString path, QString idField, QString id, QString encryptedConfig)
{
    const QString failure = save ? QStringLiteral("保存配置失败") : QStringLiteral("获取配置失败");
    Json answer;
    try {
        HttpRequest request;
        request.path = path;
        if (save) {
            request.method = "POST";
            request.form = QList<QPair<QString, QString>> { { idField, id },
                { QStringLiteral("encryptedConfig"), encryptedConfig } };
        } else {
            // QUrlQuery leaves a plus sign as it is, which servers commonly read as a space, so
            // the id is encoded beforehand: "a+b" goes out as "a%2Bb".
            request.query.addQueryItem(idField, QString::fromLatin1(QUrl::toPercentEncoding(id)));
        }
        const HttpResponse response = co_await client().send(std::move(request));
        answer = parseOutsideJson(response.body);
    } catch (const std::exception& e) {
        throw CloudConfigApiException(failure + QStringLiteral(": ") + exceptionText(e), std::nullopt);
    }
    if (answer.is_discarded() || !answer.is_object())
        throw CloudConfigApiException(failure + QStringLiteral(": 返回格式错误"), std::nullopt);
    const Json& code = jsonField(answer, "code");
    const bool success = code.is_number() && (code == 600 || code == 0);
    if (!success) {
        const Json& msg = jsonField(answer, "msg");
        std::optional<qint64> number;
        // Only an integer code is passed on: code 601 with msg "x" throws "x" with 601, while the
        // text "600" fails the success test and throws without a number.
        if (code.is_number_integer())
            number = code.get<qint64>();
        throw CloudConfigApiException(msg.is_null() ? failure : jsonTextForm(msg), number);
    }
    const Json& data = jsonField(answer, "data");
    // A success with null data becomes an empty object, so callers read fields the same way in
    // both cases.
    if (data.is_null())
        co_return Json::object();
    if (!data.is_object())
        throw CloudConfigApiException(failure + QStringLiteral(": data 不是对象"), std::nullopt);
    co_return data;
}

QCoro::Task<qint64> CloudConfigApi::saveConfig(QString sessionId, QString encryptedConfig)
{
    QString path = QStringLiteral("account/cloudConfig");
    QString field = QStringLiteral("sessionId");
    const Json data
        = co_await call(true, std::move(path), std::move(field), std::move(sessionId), std::move(encryptedConfig));
    bool wrongType = false;
    // A null time is replaced below by this machine's clock, in milliseconds since the epoch; a
    // time of the wrong type is an error instead.
    const std::optional<qint64> updatedAt = integerField(data, "updatedAt", &wrongType);
    if (wrongType)
        throw CloudConfigApiException(QStringLiteral("保存配置失败: updatedAt 类型错误"), std::nullopt);
    co_return updatedAt.value_or(QDateTime::currentMSecsSinceEpoch());
}

QCoro::Task<qint64> CloudConfigApi::saveConfigByUser(QString userId, QString encryptedConfig)
{
    QString path = QStringLiteral("account/userCloudConfig");
    QString field = QStringLiteral("userid");
    const Json data
        = co_await call(true, std::move(path), std::move(field), std::move(userId), std::move(encryptedConfig));
    bool wrongType = false;
    const std::optional<qint64> updatedAt = integerField(data, "updatedAt", &wrongType);
    if (wrongType)
        throw CloudConfigApiException(QStringLiteral("保存配置失败: updatedAt 类型错误"), std::nullopt);
    co_return updatedAt.value_or(QDateTime::currentMSecsSinceEpoch());
}

namespace {
// One flag covers all three fields, so a single wrong type rejects the whole answer even when the
// encrypted text is fine. Null fields pass as none, and pull decides what they mean.
CloudConfigResponse readResponse(const Json& data)
{
    bool wrongType = false;
    CloudConfigResponse response;
    response.encryptedConfig = textField(data, "encryptedConfig", &wrongType);
    response.updatedAt = integerField(data, "updatedAt", &wrongType);
    response.userSalt = textField(data, "userSalt", &wrongType);
    if (wrongType)
        throw CloudConfigApiException(QStringLiteral("获取配置失败: 字段类型错误"), std::nullopt);
    return response;
}
} // namespace

QCoro::Task<CloudConfigResponse> CloudConfigApi::getConfig(QString sessionId)
{
    QString path = QStringLiteral("account/cloudConfig");
    QString field = QStringLiteral("sessionId");
    const Json data = co_await call(false, std::move(path), std::move(field), std::move(sessionId), QString());
    co_return readResponse(data);
}

QCoro::Task<CloudConfigResponse> CloudConfigApi::getConfigByUser(QString userId)
{
    QString path = QStringLiteral("account/userCloudConfig");
    QString field = QStringLiteral("userid");
    const Json data = co_await call(false, std::move(path), std::move(field), std::move(userId), QString());
    co_return readResponse(data);
}

CloudConfigService::CloudConfigService(QString appId, HttpClient* client, PreferenceStore* preferences)
    : m_appId(std::move(appId))
    , m_api(client)
    , m_preferences(preferences)
{
}

// The same key serves the secure store and the older copy in the preferences, so changing it would
// leave existing copies unreachable.
QString CloudConfigService::localConfigKey() const
{
    return QStringLiteral("orvell_account_cloud_config_") + m_appId;
}

PreferenceStore& CloudConfigService::preferences() const
{
    return m_preferences ? *m_preferences : PreferenceStore::instance();
}

// The local copy is written before the upload and is not rolled back when encrypting or sending
// fails, so false speaks of the server only. The local save gets its own copy because the document
// is dumped again for encryption.
QCoro::Task<bool> CloudConfigService::push(bool byUser, Json document, QString password, QString saltText, QString id)
{
    const char* name = byUser ? "pushToCloudByUser" : "pushToCloud";
    co_await saveLocalConfig(document);
    try {
        const QString plain = toQString(document.dump());
        const QString encrypted
            = co_await CloudCryptoService::instance().encrypt(plain, std::move(password), std::move(saltText));
        if (byUser)
            co_await m_api.saveConfigByUser(std::move(id), encrypted);
        else
            co_await m_api.saveConfig(std::move(id), encrypted);
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("[CloudConfig] %1 error: %2").arg(QLatin1String(name), exceptionText(e));
        co_return false;
    }
    qInfo().noquote() << QStringLiteral("[CloudConfig] %1: 云端同步成功").arg(QLatin1String(name));
    co_return true;
}

QCoro::Task<bool> CloudConfigService::pushToCloud(Json document, QString password, QString saltText, QString sessionId)
{
    co_return co_await push(false, std::move(document), std::move(password), std::move(saltText), std::move(sessionId));
}

QCoro::Task<bool> CloudConfigService::pushToCloudByUser(
    Json document, QString password, QString saltText, QString userId)
{
    co_return co_await push(true, std::move(document), std::move(password), std::move(saltText), std::move(userId));
}

// A missing or empty document gives empty, one that does not decrypt gives failed with
// undecryptable set, and an exception gives failed without it. Text that decrypts but is no JSON
// object throws in cloudConfigDocument and so counts as the last kind.
QCoro::Task<CloudPullResult> CloudConfigService::pull(bool byUser, QString password, QString id)
{
    const QString name
        = byUser ? QStringLiteral("pullFromCloudByUserDetailed: ") : QStringLiteral("pullFromCloudDetailed: ");
    try {
        CloudConfigResponse response;
        if (byUser)
            response = co_await m_api.getConfigByUser(std::move(id));
        else
            response = co_await m_api.getConfig(std::move(id));
        const QString encrypted = response.encryptedConfig.value_or(QString());
        const QString updatedAt = response.updatedAt ? QString::number(*response.updatedAt) : QStringLiteral("null");
        if (encrypted.isEmpty()) {
            UnifiedLog::info(kTag, name + QStringLiteral("status=empty"));
            // The account's salt serves the first document written by user.
            co_return CloudPullResult { CloudPullStatus::empty, std::nullopt,
                byUser ? response.userSalt.value_or(QString()) : QString() };
        }
        const std::optional<QString> plain
            = co_await CloudCryptoService::instance().decrypt(encrypted, std::move(password));
        if (!plain) {
            UnifiedLog::warn(kTag,
                name + QStringLiteral("status=decrypt_failed encLen=") + QString::number(encrypted.size())
                    + QStringLiteral(" updatedAt=") + updatedAt);
            // The account's salt still serves to write a new document over this one.
            CloudPullResult failed { CloudPullStatus::failed, std::nullopt,
                byUser ? response.userSalt.value_or(QString()) : QString() };
            failed.undecryptable = true;
            co_return failed;
        }
        Json document = cloudConfigDocument(*plain);
        // Reached only after decrypting and parsing succeeded, so a failed pull leaves the earlier
        // local copy as it was. An error of the secure store is swallowed inside, and the pull
        // still gives ok.
        co_await saveLocalConfig(document);
        const QString salt = byUser ? response.userSalt.value_or(QString()) : QString();
        QString line = name + QStringLiteral("status=ok encLen=") + QString::number(encrypted.size())
            + QStringLiteral(" updatedAt=") + updatedAt;
        if (byUser)
            line += QStringLiteral(" hasSalt=") + (salt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
        // Logs get key names, not values. The line must be finished before the document is moved
        // into the result.
        line += QStringLiteral(" sections=") + cloudConfigSections(document);
        UnifiedLog::info(kTag, line);
        co_return CloudPullResult { CloudPullStatus::ok, std::move(document), salt };
    } catch (const std::exception& e) {
        UnifiedLog::warn(kTag, name + QStringLiteral("status=error type=") + exceptionTypeName(e));
    }
    co_return CloudPullResult { CloudPullStatus::failed, std::nullopt, QString() };
}

QCoro::Task<CloudPullResult> CloudConfigService::pullFromCloudDetailed(QString password, QString sessionId)
{
    co_return co_await pull(false, std::move(password), std::move(sessionId));
}

QCoro::Task<CloudPullResult> CloudConfigService::pullFromCloudByUserDetailed(QString password, QString userId)
{
    co_return co_await pull(true, std::move(password), std::move(userId));
}

QCoro::Task<> CloudConfigService::saveLocalConfig(Json document)
{
    // Taken before the first wait: the owner may be gone when the secure store answers.
    const QString key = localConfigKey();
    PreferenceStore* prefs = &preferences();
    try {
        // The secure copy is written before the one in the preferences is removed: if the write
        // throws, the removal is skipped and the older copy survives.
        co_await SecureStore::write(key, toQString(document.dump()));
        // An earlier version kept the copy, secrets and all, in the preferences.
        if (prefs->containsKey(key))
            co_await prefs->remove(key);
    } catch (const std::exception& e) {
        // Errors stop here so that a push still uploads and a pull still returns its document when
        // the secure store refuses.
        qInfo().noquote() << QStringLiteral("[CloudConfig] saveLocalConfig error: ") + exceptionText(e);
    }
}

// Clears both places, because a copy in the preferences stays there until a save has succeeded
// under the same key.
QCoro::Task<> CloudConfigService::clearLocalConfig()
{
    const QString key = localConfigKey();
    PreferenceStore* prefs = &preferences();
    try {
        co_await SecureStore::remove(key);
        if (prefs->containsKey(key))
            co_await prefs->remove(key);
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("[CloudConfig] clearLocalConfig error: ") + exceptionText(e);
    }
}

} // namespace veskly
