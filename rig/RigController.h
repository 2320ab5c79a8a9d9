#pragma once
#include "RigMessages.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

class CMqttLink;

// The controller's side of the rig, for as long as a command runs: it
// follows every node's status, answers the nodes' clock pings with its own
// clock, and collects their answers and reports to the commands it sends.
class CRigController : public QObject
{
    Q_OBJECT
public:
    CRigController(CMqttLink& link, const QString& rig, QObject* parent = nullptr);

    // The controller's clock, microseconds since 1970-01-01 UTC.
    static int64_t NowUs();

    // Subscribes to every node's messages; the message id of the last
    // subscription (retained statuses arrive after its acknowledgement).
    int Subscribe();
    // Sends a command; its id.
    QString Send(const QString& type, const QJsonObject& fields = {});

    // The nodes' last statuses by node name (the whole message).
    const QMap<QString, QJsonObject>& Statuses() const { return Nodes; }
    QStringList ReadyNodes() const;
    // The nodes that answered that command's sync, and their answers.
    const QMap<QString, QJsonObject>& Replies(const QString& id) { return RepliesById[id]; }
    const QMap<QString, QJsonObject>& Reports(const QString& id) { return ReportsById[id]; }
    // The parts of each node's answer to a journal command, by part number.
    const QMap<QString, QMap<int, QJsonObject>>& JournalParts(const QString& id) { return JournalById[id]; }

    // Subscribes to the records a node left on the broker (retained: they
    // arrive after the subscription's acknowledgement); its message id.
    int SubscribeRecords(const QString& node);
    bool IsAcknowledged(int subscription) const { return Acknowledged.contains(subscription); }
    // A node's records by release id (each the whole message: the journal
    // it is of, and the release as that journal has it), and how many
    // records came in all (to tell when they stop coming).
    QMap<QString, QJsonObject> Records(const QString& node) const { return RecordsByNode.value(node); }
    int64_t RecordsReceived() const { return RecordCount; }

Q_SIGNALS:
    void Changed();
    void Dropped(const QString& text);

private:
    void OnMessage(const QString& topic, const QByteArray& payload);

    CMqttLink& Link;
    const QString Rig;
    QMap<QString, QJsonObject> Nodes;
    QMap<QString, QMap<QString, QJsonObject>> RepliesById;
    QMap<QString, QMap<QString, QJsonObject>> ReportsById;
    QMap<QString, QMap<QString, QMap<int, QJsonObject>>> JournalById;
    QSet<int> Acknowledged;
    QMap<QString, QMap<QString, QJsonObject>> RecordsByNode;
    int64_t RecordCount = 0;
};
