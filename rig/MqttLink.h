#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

struct mosquitto;
struct mosquitto_message;

// Where the broker is and how to log in.
struct CBrokerOptions
{
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 1883;
    QString User;
    QString Password;
    // TLS: the CA file that signs the broker's certificate, and the client's
    // certificate and key when the broker asks for one.
    QString CaFile;
    QString CertFile;
    QString KeyFile;
};

// Parses "mqtt://HOST:PORT" (or "HOST:PORT", or "HOST" for port 1883; "mqtts://"
// defaults to 8883). False with the reason in error.
bool ParseBrokerAddress(const QString& text, CBrokerOptions& options, QString& error);

// A connection to an MQTT broker through libmosquitto. libmosquitto runs
// its own network thread (mosquitto_loop_start), which also reconnects with
// a growing delay after the broker went away; what it reports reaches this
// object's thread by queued signals, so the owner never sees that thread.
// Publishing and subscribing are at QoS 1.
class CMqttLink : public QObject
{
    Q_OBJECT
public:
    explicit CMqttLink(QObject* parent = nullptr);
    ~CMqttLink() override;

    // The message the broker publishes (retained, QoS 1) when this client
    // goes away without saying so. Before Start.
    void SetWill(const QString& topic, const QByteArray& payload);
    // Starts connecting; false with the reason in error when the options are
    // unusable (a TLS file that cannot be read). Connected or LoginRefused
    // tell the outcome.
    bool Start(const CBrokerOptions& options, const QString& clientPrefix, QString& error);
    // The message id, or -1 when it could not be queued.
    int Publish(const QString& topic, const QByteArray& payload, bool retained = false);
    int Subscribe(const QString& pattern);
    bool IsConnected() const { return Up.load(); }
    // Says goodbye (no last will) and ends the network thread.
    void Stop();

    // Reconnecting after the broker went away: from 1 s, doubling, at most 30 s.
    static constexpr unsigned kReconnectMinSeconds = 1;
    static constexpr unsigned kReconnectMaxSeconds = 30;

Q_SIGNALS:
    void Connected();
    // The broker refused the user name and password (or the client): no
    // point in trying again.
    void LoginRefused(const QString& reason);
    void Disconnected();
    // Why the connection failed or broke, as libmosquitto (and OpenSSL for
    // TLS) says it: for a message that a broker cannot be reached.
    void Problem(const QString& reason);
    void Message(const QString& topic, const QByteArray& payload);
    void Published(int messageId);
    void Subscribed(int messageId);

protected:
    bool event(QEvent* event) override;

private:
    struct CReport;
    // Hands a report to this object's thread (from libmosquitto's).
    void Post(CReport* report);
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    mosquitto* Client = nullptr;
    bool Looping = false;
    std::atomic<bool> Up{false};
    QByteArray WillTopic;
    QByteArray WillPayload;
};
