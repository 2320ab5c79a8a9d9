#pragma once
// The remote as a front end has it: started on a capture session with an
// address (and a certificate and key for TLS), it reads or makes its tokens,
// runs the station on the session's thread and the server on its own. Off,
// it holds nothing: no thread, no socket, no timer.

#include "RemoteServer.h"
#include "RemoteStation.h"
#include "RemoteTokens.h"
#include "base/AppSettings.h"

#include <QObject>
#include <QString>

#include <memory>

class CCaptureSession;

class CCameraSet;

class CRemoteService : public QObject
{
    Q_OBJECT
public:
    struct COptions
    {
        QString Address = kDefaultRemoteAddress;
        QString CertificateFile;
        QString KeyFile;
        QString TokenFile = CRemoteTokenStore::DefaultPath();
        CRemoteLimiter::CLimits Limits;
    };

    explicit CRemoteService(CCaptureSession& session, QObject* parent = nullptr);
    ~CRemoteService() override;

    // False with the reason (the address, the certificate, the token file).
    bool Start(const COptions& options, QString& error);
    void Stop();
    bool IsRunning() const { return Server != nullptr; }

    // New tokens, stored and in force at once: the old link and view link
    // stop working, their streams and WebSockets are closed.
    bool RenewTokens(QString& error);

    // The link to open (it holds the access token), and the live view for
    // video tools (it holds the view token). Empty while stopped.
    QString Link() const;
    QString ViewLink() const;
    uint16_t Port() const;
    // Where the tokens are kept: those of the next start, or of the running remote.
    const QString& TokenFile() const { return Options.TokenFile; }
    CRemoteStation* Station() const { return StationPart.get(); }
    // The cameras the cameras route lists: every camera of the set (null:
    // the session's one camera). Set before Start.
    CCameraSet* CameraSet = nullptr;

    // Each event as a line of JSON, as the WebSocket sends it.
Q_SIGNALS:
    void Event(const QByteArray& json);

private:
    CCaptureSession& Session;
    COptions Options;
    CListenAddress Listen;
    CRemoteTokens Tokens;
    std::unique_ptr<CRemoteStation> StationPart;
    std::unique_ptr<CRemoteServer> Server;
};
