#include "MqttLink.h"

#include "RigMessages.h"
#include "base/Messages.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUuid>

#include <mosquitto.h>

#include <mutex>

namespace {

void InitLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// CONNACK codes of MQTT 3.1.1 that no retry can mend.
bool IsLoginRefusal(int rc)
{
    return rc == 2 || rc == 4 || rc == 5;
}

} // namespace

bool ParseBrokerAddress(const QString& text, CBrokerOptions& options, QString& error)
{
    static const QRegularExpression pattern(QStringLiteral("^(mqtts?://)?([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:]+\\])(:([0-9]{1,5}))?/?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        error = QStringLiteral("--broker takes mqtt://HOST:PORT, not '%1'").arg(text);
        return false;
    }
    QString host = match.captured(2);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    options.Host = host;
    options.Port = match.captured(1) == QLatin1String("mqtts://") ? 8883 : 1883;
    if (!match.captured(4).isEmpty()) {
        const int port = match.captured(4).toInt();
        if (port < 1 || port > 65535) {
            error = QStringLiteral("--broker: the port %1 is out of range").arg(port);
            return false;
        }
        options.Port = port;
    }
    return true;
}

CMqttLink::CMqttLink(QObject* parent) : QObject(parent)
{
    InitLibrary();
}

CMqttLink::~CMqttLink()
{
    Stop();
    if (Client)
        mosquitto_destroy(Client);
}

void CMqttLink::SetWill(const QString& topic, const QByteArray& payload)
{
    WillTopic = topic.toUtf8();
    WillPayload = payload;
}

bool CMqttLink::Start(const CBrokerOptions& options, const QString& clientPrefix, QString& error)
{
    // The client id is unique per run: a node that restarts must not be
    // taken for the old connection's duplicate.
    const QByteArray clientId =
        (clientPrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12)).toUtf8();
    if (!Client)
        Client = mosquitto_new(clientId.constData(), true, this);
    if (!Client) {
        error = QStringLiteral("The MQTT client could not be created.");
        return false;
    }
    mosquitto_connect_callback_set(Client, &CMqttLink::OnConnect);
    mosquitto_disconnect_callback_set(Client, &CMqttLink::OnDisconnect);
    mosquitto_message_callback_set(Client, &CMqttLink::OnMessage);
    mosquitto_publish_callback_set(Client, &CMqttLink::OnPublish);
    mosquitto_subscribe_callback_set(Client, &CMqttLink::OnSubscribe);
    mosquitto_log_callback_set(Client, &CMqttLink::OnLog);
    mosquitto_reconnect_delay_set(Client, kReconnectMinSeconds, kReconnectMaxSeconds, true);
    // A clock ping is a few bytes: Nagle's algorithm would hold it back
    // for the last one's acknowledgement and spoil the round trip.
    mosquitto_int_option(Client, MOSQ_OPT_TCP_NODELAY, 1);
    if (!WillTopic.isEmpty())
        mosquitto_will_set(Client, WillTopic.constData(), int(WillPayload.size()), WillPayload.constData(), 1, true);

    if (!options.User.isEmpty()) {
        const int rc = mosquitto_username_pw_set(Client, options.User.toUtf8().constData(),
                                                 options.Password.isEmpty() ? nullptr : options.Password.toUtf8().constData());
        if (rc != MOSQ_ERR_SUCCESS) {
            error = QStringLiteral("The broker user could not be set: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    if (!options.CaFile.isEmpty() || !options.CertFile.isEmpty()) {
        auto file = [](const QString& path) { return path.isEmpty() ? QByteArray() : path.toLocal8Bit(); };
        const QByteArray ca = file(options.CaFile), cert = file(options.CertFile), key = file(options.KeyFile);
        const int rc = mosquitto_tls_set(Client, ca.isEmpty() ? nullptr : ca.constData(), nullptr,
                                         cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = QStringLiteral("TLS could not be set up (CA, certificate or key file): %1")
                        .arg(QString::fromUtf8(mosquitto_strerror(rc)));
            return false;
        }
    }
    // A broker not there yet is no error: the network thread keeps trying.
    mosquitto_connect_async(Client, options.Host.toUtf8().constData(), options.Port, 10);
    const int rc = mosquitto_loop_start(Client);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("The MQTT network thread could not start: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    Looping = true;
    return true;
}

int CMqttLink::Publish(const QString& topic, const QByteArray& payload, bool retained)
{
    if (!Client)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(Client, &mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(),
                                     1, retained);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

int CMqttLink::Subscribe(const QString& pattern)
{
    if (!Client)
        return -1;
    int mid = 0;
    return mosquitto_subscribe(Client, &mid, pattern.toUtf8().constData(), 1) == MOSQ_ERR_SUCCESS ? mid : -1;
}

void CMqttLink::Stop()
{
    if (!Client || !Looping)
        return;
    mosquitto_disconnect(Client);
    // Joins the network thread: no callback runs after this.
    mosquitto_loop_stop(Client, false);
    Looping = false;
    Up = false;
}

// What the network thread reports, handed to the owner's thread as an event
// of its own: made whole before it is posted and deleted by Qt on the
// receiving thread, so the two threads share nothing after the post (a
// queued functor would be reference counted by both).
struct CMqttLink::CReport : QEvent
{
    enum class EKind { Connected, LoginRefused, Disconnected, Problem, Message, Published, Subscribed };
    CReport(EKind kind, QString text = QString(), QByteArray payload = QByteArray(), int number = 0)
        : QEvent(EventType()), Kind(kind), Text(std::move(text)), Payload(std::move(payload)), Number(number)
    {
    }
    static QEvent::Type EventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    const EKind Kind;
    const QString Text;
    const QByteArray Payload;
    const int Number;
};

void CMqttLink::Post(CReport* report)
{
    PostEventFromAnyThread(this, report);
}

bool CMqttLink::event(QEvent* event)
{
    NoteEventReceived(event);
    if (event->type() != CReport::EventType())
        return QObject::event(event);
    const auto* report = static_cast<const CReport*>(event);
    switch (report->Kind) {
    case CReport::EKind::Connected:
        Q_EMIT Connected();
        break;
    case CReport::EKind::LoginRefused:
        Q_EMIT LoginRefused(report->Text);
        break;
    case CReport::EKind::Disconnected:
        Q_EMIT Disconnected();
        break;
    case CReport::EKind::Problem:
        Q_EMIT Problem(report->Text);
        break;
    case CReport::EKind::Message:
        Q_EMIT Message(report->Text, report->Payload);
        break;
    case CReport::EKind::Published:
        Q_EMIT Published(report->Number);
        break;
    case CReport::EKind::Subscribed:
        Q_EMIT Subscribed(report->Number);
        break;
    }
    return true;
}

void CMqttLink::OnConnect(mosquitto* client, void* self, int rc)
{
    auto* link = static_cast<CMqttLink*>(self);
    if (rc == 0) {
        link->Up = true;
        link->Post(new CReport(CReport::EKind::Connected));
        return;
    }
    if (IsLoginRefusal(rc)) {
        // No reconnecting with the same refused login.
        mosquitto_disconnect(client);
        link->Post(new CReport(CReport::EKind::LoginRefused, QString::fromUtf8(mosquitto_connack_string(rc))));
    }
}

void CMqttLink::OnDisconnect(mosquitto*, void* self, int rc)
{
    auto* link = static_cast<CMqttLink*>(self);
    link->Up = false;
    if (rc != MOSQ_ERR_SUCCESS)
        link->Post(new CReport(CReport::EKind::Problem, QString::fromUtf8(mosquitto_strerror(rc))));
    link->Post(new CReport(CReport::EKind::Disconnected));
}

void CMqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* link = static_cast<CMqttLink*>(self);
    // Only so much is copied: a larger message is dropped by its check,
    // which needs to know no more than that it is too large.
    const int length = std::min(message->payloadlen, kMaxRigMessageBytes + 1);
    link->Post(new CReport(CReport::EKind::Message, QString::fromUtf8(message->topic),
                           QByteArray(static_cast<const char*>(message->payload), length)));
}

void CMqttLink::OnLog(mosquitto*, void* self, int level, const char* text)
{
    // Errors only: a TLS handshake that fails says why here (OpenSSL's
    // "certificate verify failed"), and nowhere else.
    if (level != MOSQ_LOG_ERR || !text)
        return;
    static_cast<CMqttLink*>(self)->Post(new CReport(CReport::EKind::Problem, QString::fromUtf8(text).left(300)));
}

void CMqttLink::OnPublish(mosquitto*, void* self, int mid)
{
    static_cast<CMqttLink*>(self)->Post(new CReport(CReport::EKind::Published, QString(), QByteArray(), mid));
}

void CMqttLink::OnSubscribe(mosquitto*, void* self, int mid, int, const int*)
{
    static_cast<CMqttLink*>(self)->Post(new CReport(CReport::EKind::Subscribed, QString(), QByteArray(), mid));
}
