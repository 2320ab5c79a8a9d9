/*
 * Publishes commands to a rig's nodes and files what comes back. A message from the link goes
 * through ParseRigMessage first: what fails is told by Dropped, a ping is answered on the spot,
 * and the rest is stored in maps before Changed is emitted. Send returns the id under which
 * Replies, Reports and JournalParts later find the answers, so Subscribe has to come before it.
 */
#include "RigController.h"

#include "MqttLink.h"

#include <QJsonDocument>
#include <QUuid>

#include <chrono>

CRigController::CRigController(CMqttLink& link, const QString& rig, QObject* parent)
    : QObject(parent), Link(link), Rig(rig)
{
    connect(&Link, &CMqttLink::Message, this, &CRigController::OnMessage);
    // Kept in a set, as the acknowledgement may come before anyone asks IsAcknowledged about it.
    connect(&Link, &CMqttLink::Subscribed, this, [this](int subscription) { Acknowledged.insert(subscription); });
}

int CRigController::SubscribeRecords(const QString& node)
{
    return Link.Subscribe(RecordTopic(Rig, node, QStringLiteral("+")));
}

int64_t CRigController::NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int CRigController::Subscribe()
{
    int last = -1;
    // No pong here, as that is what this side sends. The id returned is that of the report
    // subscription, the last in the list.
    for (const char* kind : {"status", "ping", "reply", "report"})
        last = Link.Subscribe(AllNodesTopic(Rig, QLatin1String(kind)));
    return last;
}

QString CRigController::Send(const QString& type, const QJsonObject& fields)
{
    QJsonObject command = fields;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Inserted after the caller's fields, so a field named rig, id or type is overwritten.
    command.insert(QStringLiteral("rig"), Rig);
    command.insert(QStringLiteral("id"), id);
    command.insert(QStringLiteral("type"), type);
    Link.Publish(CommandTopic(Rig), QJsonDocument(command).toJson(QJsonDocument::Compact));
    return id;
}

QStringList CRigController::ReadyNodes() const
{
    QStringList ready;
    for (auto it = Nodes.begin(); it != Nodes.end(); ++it)
        if (it.value().value(QStringLiteral("state")) == QLatin1String("ready"))
            ready.append(it.key());
    return ready;
}

void CRigController::OnMessage(const QString& topic, const QByteArray& payload)
{
    CRigMessage message;
    QString error;
    if (!ParseRigMessage(Rig, topic, payload, message, error)) {
        Q_EMIT Dropped(QStringLiteral("Dropped a message on %1: %2").arg(topic.left(200), error));
        return;
    }
    switch (message.Kind) {
    case ERigMessage::Ping: {
        // Answered at once: the time between the node's two readings is
        // the round trip the estimate trusts the faster the better.
        QJsonObject pong{{QStringLiteral("rig"), Rig},
                         {QStringLiteral("node"), message.Node},
                         {QStringLiteral("id"), message.Id},
                         {QStringLiteral("t0_us"), message.Body.value(QStringLiteral("t0_us"))},
                         {QStringLiteral("controller_us"), double(NowUs())}};
        // t0_us goes back as it came. The clock travels as a double, exact for whole numbers below
        // 2^53 (about 9.0e15); microseconds since 1970 are near 1.8e15.
        Link.Publish(NodeTopic(Rig, message.Node, QStringLiteral("pong")),
                     QJsonDocument(pong).toJson(QJsonDocument::Compact));
        return;
    }
    case ERigMessage::Status:
        Nodes.insert(message.Node, message.Body);
        break;
    case ERigMessage::Reply:
        // Journal parts are filed by number, so their order of arrival does not matter and a part
        // delivered twice replaces itself.
        if (message.Type == QLatin1String("journal"))
            JournalById[message.Id][message.Node].insert(message.Body.value(QStringLiteral("part")).toInt(),
                                                         message.Body);
        else
            RepliesById[message.Id].insert(message.Node, message.Body);
        break;
    case ERigMessage::Report:
        ReportsById[message.Id].insert(message.Node, message.Body);
        break;
    case ERigMessage::Record:
        RecordsByNode[message.Node].insert(message.Id, message.Body);
        // Counts arrivals, not entries: a record delivered again raises it while the map keeps its
        // size.
        ++RecordCount;
        break;
    // A command or a pong parses but changes nothing kept here, so Changed is not emitted.
    default:
        return;
    }
    Q_EMIT Changed();
}
