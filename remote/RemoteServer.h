#pragma once
// The remote's network side: HTTP/1.1 and WebSocket over Boost.Beast on a
// thread of its own (TLS through OpenSSL when a certificate and key are
// given). Every request passes the access checks of RemoteAccess.h and is
// matched by RemoteApi.h; commands are queued to the station's thread and
// their answers come back here. The live view goes out as a never-ending
// multipart JPEG stream straight from the live view feed: a slow viewer
// skips frames, it never holds the camera or the other viewers back.
//
// Threads: everything of the network runs on the server's one thread; the
// station, its QObject context and the feed must outlive the server (Stop()
// joins the thread before the members go).

#include "RemoteAccess.h"
#include "RemoteApi.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class CLiveViewFeed;
class QObject;
struct CServerState;
namespace boost::asio {
class io_context;
class thread_pool;
}

class CRemoteServer
{
public:
    struct COptions
    {
        CListenAddress Listen;
        // Both or neither: with them every connection is TLS.
        QString CertificateFile;
        QString KeyFile;
        CRemoteLimiter::CLimits Limits;
        // A request must arrive whole within this time; a connection idle
        // between requests for longer is closed.
        std::chrono::seconds RequestTimeout{30};
        std::chrono::seconds IdleTimeout{120};
    };

    // Commands go to station on context's thread; viewersChanged is called
    // there too, with the count of live view viewers.
    CRemoteServer(IRemoteStation& station, QObject& context, CLiveViewFeed& feed,
                  std::function<void(int)> viewersChanged);
    ~CRemoteServer();
    CRemoteServer(const CRemoteServer&) = delete;
    CRemoteServer& operator=(const CRemoteServer&) = delete;

    // Listens and starts the server's thread; false with the reason.
    bool Start(const COptions& options, const CRemoteTokens& tokens, QString& error);
    // Closes every connection and ends the thread.
    void Stop();
    bool IsRunning() const { return Thread.joinable(); }
    // The port listened on (the one taken for port 0).
    uint16_t Port() const { return BoundPort; }
    bool IsTls() const { return Tls; }

    // New tokens count from the next request on; streams and WebSockets
    // opened with the old ones are closed.
    void SetTokens(const CRemoteTokens& tokens);
    // One event (a line of JSON) to every WebSocket; on the thread that
    // started the server.
    void PublishEvent(const QByteArray& json);

private:
    IRemoteStation& Station;
    QObject& Context;
    CLiveViewFeed& Feed;
    std::function<void(int)> ViewersChanged;
    std::unique_ptr<boost::asio::io_context> IoContext;
    std::unique_ptr<boost::asio::thread_pool> Workers;
    std::shared_ptr<CServerState> State;
    std::thread Thread;
    int FeedListener = 0;
    uint16_t BoundPort = 0;
    bool Tls = false;
};

// The page, as served: one file with its styles and script (no outside
// files, no build step).
const std::string& RemotePage();
