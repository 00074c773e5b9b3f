/*
 * Builds the Chinese setup prompt that lets an outside agent install the command-line tool and
 * connect it to the user's drive. AgentCloudInfo::of pairs the credential with its work folder;
 * buildPrompt refuses credentials that isReady rejects and embeds the shell command from
 * configInitCommand, which passes its free-text values through q. The masked flag travels down the
 * same path and affects only the password or secret key.
 */
#include "reader/features/agent/snapshot/AgentPrompt.h"

#include <QStringList>
#include <QTimeZone>

#include "account/cloud/CloudBackendFactory.h"

namespace veskly {

AgentCloudInfo AgentCloudInfo::of(const CloudCredential& credential)
{
    QString root = cloudWorkDir(credential);
    // Leading slashes go, so "//a/b" becomes "a/b" and the folder reads as relative to the drive's
    // root.
    while (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    return AgentCloudInfo { credential, root };
}

// configInitCommand treats every type other than s3 as WebDAV, so this check is what keeps other
// drive types out of the prompt.
bool ReaderCloudCliPath::isReady(const CloudCredential& credential)
{
    return credential.isComplete()
        && (credential.type() == QLatin1String("webdav") || credential.type() == QLatin1String("s3"));
}

QString ReaderCloudCliPath::q(const QString& value, bool keepBlanks)
{
    QString text = keepBlanks ? value : value.trimmed();
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    text.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QString ReaderCloudCliPath::timeZone()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    // Qt returns an empty id when it cannot determine the zone; UTC then keeps the --timezone
    // argument filled.
    return id.isEmpty() ? QStringLiteral("UTC") : QString::fromLatin1(id);
}

QString ReaderCloudCliPath::configInitCommand(const CloudCredential& credential, const QString& root, bool masked)
{
    // A field the credential lacks reads as an empty string, which q turns into '' so the option
    // still has an argument.
    const auto field = [&](const char* key) { return credential[QString::fromLatin1(key)].value_or(QString()); };
    // A password or key is used exactly as saved: blanks inside or around it are part of it.
    const auto secret = [&](const char* key) { return masked ? mask : q(field(key), true); };
    QStringList lines { QStringLiteral("orvell-reader config init") };
    if (credential.type() == QLatin1String("s3")) {
        lines << QStringLiteral("  --cloud-type s3") << QStringLiteral("  --endpoint ") + q(field("endpoint"))
              << QStringLiteral("  --bucket ") + q(field("bucket"))
              << QStringLiteral("  --access-key ") + q(field("accessKey"))
              << QStringLiteral("  --secret-key ") + secret("secretKey");
        // The region is optional: a blank one leaves the whole option out instead of passing ''.
        if (!field("region").trimmed().isEmpty())
            lines << QStringLiteral("  --region ") + q(field("region"));
        // Only the exact text "true" turns path style on; a missing field or "True" gives false.
        const QString pathStyle
            = field("pathStyle") == QLatin1String("true") ? QStringLiteral("true") : QStringLiteral("false");
        lines << QStringLiteral("  --force-path-style ") + pathStyle;
    } else {
        lines << QStringLiteral("  --cloud-type webdav") << QStringLiteral("  --url ") + q(field("serverUrl"))
              << QStringLiteral("  --username ") + q(field("username"))
              << QStringLiteral("  --password ") + secret("password");
    }
    lines << QStringLiteral("  --root-dir ") + q(root) << QStringLiteral("  --timezone ") + q(timeZone());
    // Each line but the last gets a trailing backslash, so the shell reads them as one command.
    // The WebDAV form has seven lines, and the first six are continued.
    for (int i = 0; i + 1 < lines.size(); ++i)
        lines[i] += QStringLiteral(" \\");
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> ReaderCloudCliPath::buildPrompt(const AgentCloudInfo& info, bool masked)
{
    if (!isReady(info.credential))
        return std::nullopt;
    // Each entry is one line of the prompt, except the config command, which brings its own line
    // breaks and is kept whole by the final join.
    QStringList lines {
        QStringLiteral("请帮我配置「Veskly」读书助手。"),
        QString(),
        QStringLiteral("目标："),
        QStringLiteral("1. 安装或更新 orvell-reader CLI。"),
        QStringLiteral("2. 如果当前 Agent 支持 Skills，请安装或更新 orvell-reader skill。"),
        QStringLiteral("3. 写入我的云盘配置，并验证连接。"),
        QString(),
        QStringLiteral(
            "注意：下面的配置包含我的云盘密钥，只用于本次配置。不要把密钥展示给无关环境，也不要保存到项目文件里。"),
        QString(),
        QStringLiteral("第 1 步 — 安装或更新 CLI"),
        QStringLiteral("npm install -g orvell-reader-cli@") + cliVersion,
        QString(),
        QStringLiteral("第 2 步 — 安装或更新 skill"),
        QStringLiteral("请先检查是否已安装 SkillHub 商店，若未安装，请阅读 ") + skillStoreGuide
            + QStringLiteral(" 里的安装说明，先把其中要执行的命令列给我看，等我确认后再安装 SkillHub 商店，然后安装 "
                             "orvell-reader 技能；若已安装，则直接安装 orvell-reader 技能。"),
        QStringLiteral("安装技能时，请用 --dir 指向当前 Agent 的 skills 目录，避免默认安装到 ./skills/ 后无法被识别。"),
        QStringLiteral("（若 SkillHub 安装失败，备选：npm 包 orvell-reader-cli 内自带 skills/orvell-reader/SKILL.md，"
                       "复制到本 Agent 的 skills 目录即可。）"),
        QString(),
        QStringLiteral("第 3 步 — 写入云盘配置"),
        configInitCommand(info.credential, info.rootFolder, masked),
        QString(),
        QStringLiteral("第 4 步 — 验证连接"),
        QStringLiteral("orvell-reader config test"),
        QString(),
        QStringLiteral("验证成功后，回复：Veskly已连接成功，并附上 config test "
                       "输出里的书架数量、累计阅读时长和最近阅读日期。"),
        QString(),
        QStringLiteral("之后请根据 orvell-reader skill 读写我的读书数据：目前全部命令只读，直接执行无需确认；"
                       "我让你写读书日报、周报或给观察时，基于真实数据来写，不要编造数字；"
                       "读书数据和划线想法属于隐私，不要转发到任何外部渠道。"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace veskly
