#pragma once
// The rig's topics and messages. Every topic is under shutterlane/<rig>/:
//   command                    the controller's commands (QoS 1, with an id)
//   node/<node>/status         a node's state, retained; its last will says offline
//   node/<node>/ping, .../pong a node's timed exchange with the controller
//   node/<node>/reply          a node's answer to a command (its clock estimate)
//   node/<node>/report         a node's report of a release: each camera's moment
//   node/<node>/record/<id>    a node's record of one release and its files,
//                              retained: what the rig's journal lists of a
//                              node that cannot answer
// Messages are JSON objects in the session's vocabulary (capture/SessionJson.h):
// lower case names with underscores; times on the rig's common clock are
// microseconds since 1970-01-01 UTC ("..._us"). Everything that comes from
// the broker is checked here before anything acts on it.

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>

// A message larger than this is dropped unread.
constexpr int kMaxRigMessageBytes = 64 * 1024;
// A series' plan: at most this many shots, this far apart (microseconds).
constexpr double kMaxSeriesCount = 1000000;
constexpr double kMinSeriesIntervalUs = 100000;
constexpr double kMaxSeriesIntervalUs = 432000.0 * 1000000;

// A node's records go out in parts this large at most, and this many parts.
constexpr int kJournalPartBytes = 48 * 1024;
constexpr double kMaxJournalParts = 100000;

// A config command sets at most this many settings; a setting's name is
// lower case letters, digits and '_', its value printable text, each this
// long at most.
constexpr int kMaxConfigSettings = 16;
constexpr int kMaxSettingNameLength = 32;
constexpr int kMaxSettingValueLength = 64;

// The id of a series' report for one tick: the series' id and the tick.
QString TickId(const QString& series, uint32_t tick);

// A rig's or node's name: letters, digits, '-' and '_' (no MQTT wildcard
// and no topic level separator), 1 to 64 characters.
bool IsRigName(const QString& name);

QString RigTopic(const QString& rig, const QString& rest);
QString CommandTopic(const QString& rig);
QString NodeTopic(const QString& rig, const QString& node, const QString& kind);
// The topic of every node's messages of that kind (a '+' for the node).
QString AllNodesTopic(const QString& rig, const QString& kind);

// The topic of a node's record of a release (its id in the node's journal),
// and of all its records ('+' for the id).
QString RecordTopic(const QString& rig, const QString& node, const QString& id);

enum class ERigMessage { Command, Status, Ping, Pong, Reply, Report, Record };

struct CRigMessage
{
    ERigMessage Kind = ERigMessage::Command;
    // The node the topic names (none for a command).
    QString Node;
    QString Id;
    // command: "capture", "config", "journal", "series" or "sync"; reply: "synced", "config" or "journal"; status and
    // report: their "state".
    QString Type;
    QJsonObject Body;
};

// Checks a message from the broker: its size, its topic (this rig's, a kind
// known), that it is one JSON object with the fields its kind requires, of
// their types, and that it names this rig (and the topic's node). False with
// the reason in error when it is to be dropped.
bool ParseRigMessage(const QString& rig, const QString& topic, const QByteArray& payload, CRigMessage& message,
                     QString& error);

// A JSON number that is a whole number of microseconds (as a double holds
// them exactly).
bool IsJsonInteger(const QJsonValue& value);

// The ids of the commands a node has acted on, so that a command the broker
// delivers again acts once. The oldest are forgotten beyond the capacity.
class CRecentIds
{
public:
    static constexpr size_t kCapacity = 1024;
    // False when the id was seen already.
    bool Remember(const QString& id);

private:
    QSet<QString> Known;
    std::deque<QString> Order;
};
