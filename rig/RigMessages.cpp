/*
 * Builds the rig's MQTT topics and checks what arrives on them. ParseRigMessage goes from cheap to
 * specific: size, topic, JSON, then the rig, node and id in the body, and last the fields that the
 * kind of message needs. The helpers before it each test one shape and, where they take an error,
 * leave the reason there for the caller to pass on. The topic builders and the parser have to
 * agree on the number and order of levels. CRecentIds stands apart: it tells a new id from one
 * seen lately.
 */
#include "RigMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The first level of the topics, shared by RigTopic and ParseRigMessage so that building and
// parsing cannot drift apart.
const QString kTopicRoot = QStringLiteral("shutterlane");

// The pattern lets no '/', '+' or '#' through, so an id can stand as one topic level in
// RecordTopic. The dot is allowed because TickId puts one in.
bool IsId(const QJsonValue& value)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.:-]{1,64}$"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool OneOf(const QJsonValue& value, std::initializer_list<const char*> choices)
{
    // A missing field is an undefined value, not a string, so it fails here without a check of its
    // own.
    if (!value.isString())
        return false;
    for (const char* choice : choices)
        if (value.toString() == QLatin1String(choice))
            return true;
    return false;
}

// The fields each kind requires with integer values.
bool HasIntegers(const QJsonObject& body, std::initializer_list<const char*> names, QString& error)
{
    // A missing field fails like one of the wrong type; the first that fails is the one named in
    // error.
    for (const char* name : names)
        if (!IsJsonInteger(body.value(QLatin1String(name)))) {
            error = QStringLiteral("no whole number %1").arg(QLatin1String(name));
            return false;
        }
    return true;
}

// Serves two strictnesses. Without moments (a status, a config reply) a camera needs only its
// name; with them (a report) it needs an outcome too. An empty list passes either way.
bool CheckCameras(const QJsonValue& value, bool withMoments, QString& error)
{
    if (!value.isArray()) {
        error = QStringLiteral("no list of cameras");
        return false;
    }
    for (const QJsonValue& camera : value.toArray()) {
        const QJsonObject object = camera.toObject();
        if (!camera.isObject() || !object.value(QStringLiteral("camera")).isString()) {
            error = QStringLiteral("a camera without a name");
            return false;
        }
        if (withMoments && !OneOf(object.value(QStringLiteral("outcome")), {"released", "failed", "refused"})) {
            error = QStringLiteral("a camera without an outcome");
            return false;
        }
        // Only a released camera has to bring its two times; a failed or refused one passes
        // without them. HasIntegers has already set the error.
        if (withMoments && object.value(QStringLiteral("outcome")) == QLatin1String("released") &&
            !HasIntegers(object, {"started_us", "returned_us"}, error))
            return false;
    }
    return true;
}

bool IsSettingName(const QJsonValue& value)
{
    // The first letter is matched apart from the rest, hence the minus 1: the whole name may have
    // kMaxSettingNameLength characters.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-z][a-z0-9_]{0,%1}$").arg(kMaxSettingNameLength - 1));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool IsSettingValue(const QJsonValue& value)
{
    // The text is trimmed only to see whether it is blank; its length counts the outer spaces too.
    // Control characters such as a tab or a line break are refused, so "1/125" passes while "a\nb"
    // does not.
    const QString text = value.toString();
    return value.isString() && !text.trimmed().isEmpty() && text.size() <= kMaxSettingValueLength &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A config command's settings: a list of 1 to kMaxConfigSettings names and
// values, in the order they are to be set.
bool CheckSettings(const QJsonValue& value, QString& error)
{
    // toArray gives an empty array for anything that is not one, so it can be called before the
    // type is checked.
    const QJsonArray settings = value.toArray();
    if (!value.isArray() || settings.isEmpty() || settings.size() > kMaxConfigSettings) {
        error = QStringLiteral("no list of 1 to %1 settings").arg(kMaxConfigSettings);
        return false;
    }
    for (const QJsonValue& setting : settings) {
        const QJsonObject object = setting.toObject();
        // Exactly two members: with both name and value required, a size of 2 leaves no room for a
        // field that would go unnoticed.
        if (!setting.isObject() || object.size() != 2 || !IsSettingName(object.value(QStringLiteral("name"))) ||
            !IsSettingValue(object.value(QStringLiteral("value")))) {
            error = QStringLiteral("a setting without a usable name and value");
            return false;
        }
    }
    return true;
}

// A node's answer to a config command: per camera, each setting tried with
// its outcome.
bool CheckConfigCameras(const QJsonValue& value, QString& error)
{
    if (!CheckCameras(value, false, error))
        return false;
    for (const QJsonValue& camera : value.toArray()) {
        const QJsonValue settings = camera.toObject().value(QStringLiteral("settings"));
        const QJsonArray list = settings.toArray();
        // Unlike in the command, an empty list is accepted here: a camera may have had no setting
        // tried.
        if (!settings.isArray() || list.size() > kMaxConfigSettings ||
            !std::all_of(list.begin(), list.end(), [](const QJsonValue& setting) {
                const QJsonObject object = setting.toObject();
                return object.value(QStringLiteral("name")).isString() &&
                       OneOf(object.value(QStringLiteral("outcome")), {"set", "failed"});
            })) {
            error = QStringLiteral("a camera without its settings' outcomes");
            return false;
        }
    }
    return true;
}

} // namespace

// Stricter than an id: no dot and no colon. The parser holds the node level of a topic to it, so
// the wildcard "+" is never taken for a node's name.
bool IsRigName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

// Joins without checking: a '/' in the rig's name would shift the levels that ParseRigMessage
// counts. Rig "studio" and rest "command" give "shutterlane/studio/command", three levels.
QString RigTopic(const QString& rig, const QString& rest)
{
    return kTopicRoot + QLatin1Char('/') + rig + QLatin1Char('/') + rest;
}

QString CommandTopic(const QString& rig)
{
    return RigTopic(rig, QStringLiteral("command"));
}

// Five levels when kind is a single word, such as "shutterlane/studio/node/n1/ping"; the parser
// tells node messages from commands and records by that count.
QString NodeTopic(const QString& rig, const QString& node, const QString& kind)
{
    return RigTopic(rig, QStringLiteral("node/") + node + QLatin1Char('/') + kind);
}

// For subscribing only, as MQTT allows no wildcard in a published topic. "+" stands for exactly
// one level, so the records, one level deeper, are not matched.
QString AllNodesTopic(const QString& rig, const QString& kind)
{
    return NodeTopic(rig, QStringLiteral("+"), kind);
}

// The id adds a sixth level, which gives each record a topic of its own to be retained under. With
// "+" as the id it is the pattern for all of a node's records.
QString RecordTopic(const QString& rig, const QString& node, const QString& id)
{
    return NodeTopic(rig, node, QStringLiteral("record/") + id);
}

// Series "a1" and tick 7 give "a1.7".
QString TickId(const QString& series, uint32_t tick)
{
    return series + QLatin1Char('.') + QString::number(tick);
}

bool IsJsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The bound is 2^53, below which a double holds each whole number exactly; 2^53 itself is left
    // out because 2^53 + 1 would round to it. So 5.0 and -3 pass, 5.5 does not.
    return std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9007199254740992.0;
}

// Use message only when this returns true: on false it may already have a kind, node, id or type,
// though its Body is still empty.
bool ParseRigMessage(const QString& rig, const QString& topic, const QByteArray& payload, CRigMessage& message,
                     QString& error)
{
    message = CRigMessage{};
    // Comes before the parsing, so an oversized payload costs no JSON work. CMqttLink cuts a
    // payload at one byte over the limit, which is still enough to fail here.
    if (payload.size() > kMaxRigMessageBytes) {
        error = QStringLiteral("larger than %1 bytes").arg(kMaxRigMessageBytes);
        return false;
    }
    // Empty levels are kept, so a trailing '/' counts as one more: "shutterlane/studio/command/"
    // has four and is refused as unknown.
    const QStringList levels = topic.split(QLatin1Char('/'));
    if (levels.size() < 3 || levels[0] != kTopicRoot || levels[1] != rig) {
        error = QStringLiteral("not a topic of the rig %1").arg(rig);
        return false;
    }
    // The order is part of the code: the index is added to ERigMessage::Status below, so the list
    // has to follow the enum. "pong" at index 2 must be Status + 2.
    static const QStringList nodeKinds = {QStringLiteral("status"), QStringLiteral("ping"), QStringLiteral("pong"),
                                          QStringLiteral("reply"), QStringLiteral("report")};
    if (levels.size() == 3 && levels[2] == QLatin1String("command")) {
        message.Kind = ERigMessage::Command;
    } else if (levels.size() == 5 && levels[2] == QLatin1String("node") && IsRigName(levels[3]) &&
               nodeKinds.contains(levels[4])) {
        message.Node = levels[3];
        message.Kind = ERigMessage(int(ERigMessage::Status) + nodeKinds.indexOf(levels[4]));
    } else if (levels.size() == 6 && levels[2] == QLatin1String("node") && IsRigName(levels[3]) &&
               levels[4] == QLatin1String("record")) {
        message.Node = levels[3];
        // The sixth level, the record's id, is compared once the body has been read.
        message.Kind = ERigMessage::Record;
    } else {
        error = QStringLiteral("an unknown topic");
        return false;
    }

    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject body = document.object();
    // The body repeats the rig and the node of its topic, and both have to agree, so a message
    // published under one node's topic cannot speak for another.
    if (body.value(QStringLiteral("rig")) != rig) {
        error = QStringLiteral("not for the rig %1").arg(rig);
        return false;
    }
    if (message.Kind != ERigMessage::Command && body.value(QStringLiteral("node")) != message.Node) {
        error = QStringLiteral("a node other than its topic's");
        return false;
    }
    // A status has no id: it is the node's state, not an answer.
    if (message.Kind != ERigMessage::Status && !IsId(body.value(QStringLiteral("id")))) {
        error = QStringLiteral("no usable id");
        return false;
    }
    // Empty for a status without an id; for the other kinds it has passed IsId.
    message.Id = body.value(QStringLiteral("id")).toString();

    switch (message.Kind) {
    case ERigMessage::Command:
        if (!OneOf(body.value(QStringLiteral("type")), {"capture", "config", "journal", "series", "sync"})) {
            error = QStringLiteral("an unknown command");
            return false;
        }
        message.Type = body.value(QStringLiteral("type")).toString();
        // Each command is held to its own fields; a sync needs none beyond the common ones.
        if (message.Type == QLatin1String("capture") && !HasIntegers(body, {"at_us"}, error))
            return false;
        if (message.Type == QLatin1String("config") && !CheckSettings(body.value(QStringLiteral("settings")), error))
            return false;
        // since_ms may be left out, but when it is there it has to be a whole number.
        if (message.Type == QLatin1String("journal") && body.contains(QStringLiteral("since_ms")) &&
            !HasIntegers(body, {"since_ms"}, error))
            return false;
        if (message.Type == QLatin1String("series")) {
            if (!HasIntegers(body, {"at_us", "count", "interval_us"}, error))
                return false;
            const double count = body.value(QStringLiteral("count")).toDouble();
            const double interval = body.value(QStringLiteral("interval_us")).toDouble();
            // Both ends of each range are allowed. The comparison is made on doubles, so a huge
            // count is refused here before anyone narrows it to an integer.
            if (count < 1 || count > kMaxSeriesCount || interval < kMinSeriesIntervalUs ||
                interval > kMaxSeriesIntervalUs) {
                error = QStringLiteral("a series out of bounds");
                return false;
            }
        }
        break;
    case ERigMessage::Status:
        if (!OneOf(body.value(QStringLiteral("state")), {"ready", "not_ready", "offline"})) {
            error = QStringLiteral("an unknown state");
            return false;
        }
        message.Type = body.value(QStringLiteral("state")).toString();
        // The camera list is optional in a status but checked when present; in a report it is
        // required.
        if (body.contains(QStringLiteral("cameras")) && !CheckCameras(body.value(QStringLiteral("cameras")), false, error))
            return false;
        break;
    case ERigMessage::Ping:
        if (!HasIntegers(body, {"t0_us"}, error))
            return false;
        break;
    case ERigMessage::Pong:
        if (!HasIntegers(body, {"t0_us", "controller_us"}, error))
            return false;
        break;
    case ERigMessage::Reply:
        if (!OneOf(body.value(QStringLiteral("type")), {"synced", "config", "journal"})) {
            error = QStringLiteral("an unknown reply");
            return false;
        }
        message.Type = body.value(QStringLiteral("type")).toString();
        // Only wholeness is asked for, so a negative offset_us passes.
        if (message.Type == QLatin1String("synced") && !HasIntegers(body, {"offset_us", "round_trip_us"}, error))
            return false;
        // A node that did not take the command says why instead.
        if (message.Type == QLatin1String("config") && !body.value(QStringLiteral("reason")).isString() &&
            !CheckConfigCameras(body.value(QStringLiteral("cameras")), error))
            return false;
        if (message.Type == QLatin1String("journal")) {
            // One part of a node's records: parts 1 to n, each a list of
            // releases (objects; what they hold is only printed).
            if (!HasIntegers(body, {"part", "parts"}, error))
                return false;
            const double part = body.value(QStringLiteral("part")).toDouble();
            const double parts = body.value(QStringLiteral("parts")).toDouble();
            // Parts count from 1: with parts 3, part 3 passes while 0 and 4 are refused. The limit
            // on parts bounds part as well.
            if (part < 1 || part > parts || parts > kMaxJournalParts) {
                error = QStringLiteral("a part out of bounds");
                return false;
            }
            const QJsonValue value = body.value(QStringLiteral("releases"));
            const QJsonArray releases = value.toArray();
            // An empty list passes, so a node with nothing to tell can still answer with part 1 of
            // 1.
            if (!value.isArray() ||
                !std::all_of(releases.begin(), releases.end(), [](const QJsonValue& release) { return release.isObject(); })) {
                error = QStringLiteral("no list of releases");
                return false;
            }
        }
        break;
    case ERigMessage::Report:
        if (!OneOf(body.value(QStringLiteral("state")), {"released", "missed", "failed"})) {
            error = QStringLiteral("an unknown report");
            return false;
        }
        message.Type = body.value(QStringLiteral("state")).toString();
        if (!HasIntegers(body, {"at_us"}, error) ||
            !CheckCameras(body.value(QStringLiteral("cameras")), true, error))
            return false;
        // A series' report names its tick.
        if (body.contains(QStringLiteral("tick")) && !HasIntegers(body, {"tick"}, error))
            return false;
        break;
    case ERigMessage::Record: {
        // One release as the node's journal has it, under its own id.
        if (message.Id != levels[5]) {
            error = QStringLiteral("an id other than its topic's");
            return false;
        }
        if (!body.value(QStringLiteral("journal")).isString()) {
            error = QStringLiteral("no journal named");
            return false;
        }
        // A missing release becomes an empty object, which then fails the check for its time. A
        // release with an empty list of files passes.
        const QJsonObject release = body.value(QStringLiteral("release")).toObject();
        const QJsonValue files = release.value(QStringLiteral("files"));
        const QJsonArray fileList = files.toArray();
        if (!release.value(QStringLiteral("time")).isString() || !files.isArray() ||
            !std::all_of(fileList.begin(), fileList.end(), [](const QJsonValue& file) { return file.isObject(); })) {
            error = QStringLiteral("no release with its time and files");
            return false;
        }
        break;
    }
    }
    // Set last, when the checks for the kind have passed.
    message.Body = body;
    return true;
}

// True for a new id, false for a repeat, so a caller can act once on a message that QoS 1 delivers
// twice. Known answers the lookup and Order keeps the age; the two must always hold the same ids.
bool CRecentIds::Remember(const QString& id)
{
    // A repeat does not renew the id's age: it keeps its place in Order.
    if (Known.contains(id))
        return false;
    Known.insert(id);
    Order.push_back(id);
    // The oldest id goes once there is one more than kCapacity, which bounds the memory used. A
    // forgotten id counts as new if it comes again.
    if (Order.size() > kCapacity) {
        Known.remove(Order.front());
        Order.pop_front();
    }
    return true;
}
