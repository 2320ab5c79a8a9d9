/*
 * Builds the station and the network server around one capture session, passes the server's viewer
 * counts to the station, and the station's events to the server and to this object's own
 * listeners. The parts are made as locals and move into the members only once the server listens,
 * so a Start that fails leaves the remote stopped.
 */
#include "RemoteService.h"

#include "base/AppContext.h"
#include "capture/CaptureSession.h"

CRemoteService::CRemoteService(CCaptureSession& session, QObject* parent) : QObject(parent), Session(session) {}

CRemoteService::~CRemoteService()
{
    Stop();
}

bool CRemoteService::Start(const COptions& options, QString& error)
{
    // A second Start is a restart: the running remote ends first, which also frees its port for
    // the new one.
    Stop();
    CListenAddress listen;
    if (!ParseListenAddress(options.Address, listen, error))
        return false;
    CRemoteTokenStore store(options.TokenFile);
    CRemoteTokens tokens;
    if (!store.Load(tokens, error))
        return false;

    // Declared before the server, which holds references to it, so an early return destroys the
    // server first.
    auto station = std::make_unique<CRemoteStation>(Session);
    station->CameraSet = CameraSet;
    CRemoteStation* stationPointer = station.get();
    auto server = std::make_unique<CRemoteServer>(*station, *station, Session.LiveView.Feed,
                                                  [stationPointer](int viewers) { stationPointer->SetViewers(viewers); });
    CRemoteServer::COptions serverOptions;
    serverOptions.Listen = listen;
    serverOptions.CertificateFile = options.CertificateFile;
    serverOptions.KeyFile = options.KeyFile;
    serverOptions.Limits = options.Limits;
    if (!server->Start(serverOptions, tokens, error))
        return false;

    CRemoteServer* serverPointer = server.get();
    station->EventSink = [this, serverPointer](const QByteArray& json) {
        serverPointer->PublishEvent(json);
        Q_EMIT Event(json);
    };
    Options = options;
    Listen = listen;
    Tokens = tokens;
    StationPart = std::move(station);
    Server = std::move(server);
    return true;
}

void CRemoteService::Stop()
{
    // The server first: nothing of the network may reach the station after.
    if (Server)
        Server->Stop();
    Server.reset();
    StationPart.reset();
}

bool CRemoteService::RenewTokens(QString& error)
{
    CRemoteTokenStore store(Options.TokenFile);
    CRemoteTokens tokens;
    if (!store.Renew(tokens, error))
        return false;
    Tokens = tokens;
    if (Server)
        Server->SetTokens(tokens);
    App().Log.Write("CRemoteService::RenewTokens() new remote tokens are in force");
    return true;
}

QString CRemoteService::Link() const
{
    // The port comes from the server, not from Listen, because an address with port 0 gets its
    // real port only on listening.
    return Server ? RemoteLink(Listen, Server->Port(), Server->IsTls(), Tokens.Access) : QString();
}

QString CRemoteService::ViewLink() const
{
    return Server ? RemoteViewLink(Listen, Server->Port(), Server->IsTls(), Tokens.View) : QString();
}

uint16_t CRemoteService::Port() const
{
    return Server ? Server->Port() : 0;
}
