#pragma once
// Who may talk to the remote, decided before any route is looked at: the
// address it listens on, the Host header (against DNS rebinding), a browser's
// Origin, the token of a request, and the limits on connections, requests and
// failed tokens per peer address. Nothing here touches the network: the
// server and the fuzz target call the same checks.

#include "RemoteTokens.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Where the remote listens: "127.0.0.1:8765", "[::1]:8765", "0.0.0.0:8765"
// (every address), "localhost:8765". Port 0 takes a free port.
struct CListenAddress
{
    QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
    uint16_t Port = 8765;

    bool IsWildcard() const;
    // "127.0.0.1:8765", "[::1]:8765".
    QString Text() const;
};


// Reads "ADDR:PORT"; false with a one-line reason. Only address literals and
// "localhost": a name that needs a lookup could change its meaning later.
bool ParseListenAddress(const QString& text, CListenAddress& address, QString& error);

// The address a phone should open for a wildcard (the first address of an
// interface that is up and not loopback, IPv4 first), else the address itself.
QHostAddress LinkAddress(const CListenAddress& listen);
// "http://127.0.0.1:8765/?token=TOKEN" ("https" with TLS).
QString RemoteLink(const CListenAddress& listen, uint16_t port, bool tls, const QByteArray& accessToken);
// The stream for video tools: ".../api/v1/liveview.mjpg?view=TOKEN".
QString RemoteViewLink(const CListenAddress& listen, uint16_t port, bool tls, const QByteArray& viewToken);

// The names a request may give in its Host header: the address served with
// its port (without it too for the scheme's own port); for a loopback
// address also "localhost"; for a wildcard every address of the machine, its
// host name and that name in ".local".
class CHostCheck
{
public:
    CHostCheck() = default;
    CHostCheck(const CListenAddress& listen, uint16_t port, bool tls);

    bool AllowsHost(std::string_view host) const;
    // A browser's Origin must be the page's own: this scheme and an allowed
    // host. No Origin (a tool, not a browser) is left to the token.
    bool AllowsOrigin(std::string_view origin) const;
    bool IsTls() const { return Tls; }

private:
    std::set<std::string> Hosts;
    bool Tls = false;
};

enum class ERemoteRole { None, View, Full };

// What a request's credentials are worth.
enum class EAuthResult {
    Missing,  // no token at all: 401 at once
    Wrong,    // a token that is not ours: counted and answered late
    View,     // the view token (?view=) on the routes it opens
    Full,     // the access token (Authorization: Bearer, or the cookie)
};

// The cookie the link's ?token= sets: one name per port, so two stations on
// one machine do not overwrite each other's.
std::string TokenCookieName(uint16_t port);
// "name=TOKEN; Path=/; HttpOnly; SameSite=Strict; Max-Age=...(; Secure)".
std::string TokenCookie(uint16_t port, const QByteArray& token, bool tls);

// Looks at the Authorization header, the cookie and the view parameter of the
// query (already cut from the target).
EAuthResult Authenticate(std::string_view authorization, std::string_view cookieHeader, std::string_view viewParam,
                         uint16_t port, const CRemoteTokens& tokens);

// Undoes %XX escapes (and, in a query, '+' for a blank); false for a '%'
// without two hexadecimal digits after it.
bool PercentDecode(std::string_view text, std::string& decoded, bool plusIsSpace);
// A query parameter's value, percent-decoded; empty when absent or malformed.
std::string QueryValue(std::string_view query, std::string_view name);

// Per peer address: a bucket of requests, the count of recent failed tokens
// (each answered later than the one before, beyond a few), and the open
// connections. The server calls it on its one thread; the clock is passed in.
class CRemoteLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    struct CLimits
    {
        double RequestsPerSecond = 20;
        double Burst = 100;
        int FreeFailures = 3;
        std::chrono::milliseconds FailureDelayStep{250};
        std::chrono::milliseconds MaxFailureDelay{4000};
        std::chrono::seconds FailureMemory{600};
        size_t MaxConnectionsPerPeer = 64;
        size_t MaxConnections = 256;
    };

    CRemoteLimiter() = default;
    explicit CRemoteLimiter(const CLimits& limits) : Limits(limits) {}
    const CLimits& GetLimits() const { return Limits; }

    // False when the peer has used up its requests (429).
    bool TakeRequest(const std::string& peer, Clock::time_point now);
    // A wrong token: remembered; returns how long its answer waits.
    std::chrono::milliseconds NoteFailure(const std::string& peer, Clock::time_point now);
    // False when the connection is one too many (it is closed at once).
    bool OpenConnection(const std::string& peer);
    void CloseConnection(const std::string& peer);

private:
    struct CPeer
    {
        double Tokens = -1;
        Clock::time_point Refilled;
        std::deque<Clock::time_point> Failures;
        size_t Connections = 0;
    };
    CPeer& PeerOf(const std::string& peer, Clock::time_point now);

    CLimits Limits;
    std::map<std::string, CPeer> Peers;
    size_t Connections = 0;
};
