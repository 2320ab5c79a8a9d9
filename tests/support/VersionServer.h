#pragma once
// A small web server on the loopback address for the update check: it answers
// every request with one prepared response, or never answers at all.
#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class CVersionServer : public QTcpServer
{
public:
    CVersionServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Each socket belongs to the server and goes with it.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnRead(socket); });
            }
        });
    }

    // The server's address as the update check's server setting.
    QString BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

    // Answer with this status and body.
    void Answer(int status, const QByteArray& body, const QByteArray& reason = "OK")
    {
        Response = "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                   "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        Silent = false;
    }
    // Take the request and never answer.
    void NeverAnswer() { Silent = true; }

    // The request lines seen so far ("GET /path HTTP/1.1").
    QList<QByteArray> Requests;

private:
    void OnRead(QTcpSocket* socket)
    {
        QByteArray& buffer = Pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        Requests.append(buffer.left(buffer.indexOf("\r\n")));
        buffer.clear();
        if (Silent)
            return;
        socket->write(Response);
        socket->disconnectFromHost();
    }

    QByteArray Response;
    bool Silent = false;
    QHash<QTcpSocket*, QByteArray> Pending;
};
