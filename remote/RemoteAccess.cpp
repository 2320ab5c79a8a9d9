/*
 * Decides who may use the remote over the network and how often. ParseListenAddress turns a text
 * into an address, from which come both the links to the remote and the names CHostCheck accepts;
 * HostText spells the address for both, so they agree. Authenticate grades the tokens a request
 * brings, finding its cookie by the same TokenCookieName that TokenCookie sets. CRemoteLimiter
 * keeps a record per peer of connections, recent failures and a request allowance; its methods
 * take no lock, so calls on one limiter must not overlap.
 */
#include "RemoteAccess.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "127.0.0.1", "[::1]": an address as it stands in a Host header.
std::string HostText(const QHostAddress& address)
{
    // Brackets keep the colons of an IPv6 address apart from the one before the port. The scope id
    // has meaning only on this machine and is dropped: "fe80::1%eth0" becomes "[fe80::1]".
    if (address.protocol() == QHostAddress::IPv6Protocol) {
        QHostAddress bare = address;
        bare.setScopeId(QString());
        return "[" + bare.toString().toStdString() + "]";
    }
    return address.toString().toStdString();
}

constexpr size_t kMaxPeersRemembered = 4096;
constexpr size_t kMaxFailuresRemembered = 256;

} // namespace

bool PercentDecode(std::string_view text, std::string& decoded, bool plusIsSpace)
{
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    decoded.clear();
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must be there, so "%4" at the end fails; decoded then keeps the part
            // before it, and callers must go by the return value. "%2F" gives 2 * 16 + 15 = 47, a
            // slash.
            if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0)
                return false;
            decoded += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The address

bool CListenAddress::IsWildcard() const
{
    return Address == QHostAddress(QHostAddress::AnyIPv4) || Address == QHostAddress(QHostAddress::AnyIPv6) ||
           Address == QHostAddress(QHostAddress::Any);
}

QString CListenAddress::Text() const
{
    return QString::fromStdString(HostText(Address)) + QLatin1Char(':') + QString::number(Port);
}

bool ParseListenAddress(const QString& text, CListenAddress& address, QString& error)
{
    const QString trimmed = text.trimmed();
    // The last colon marks the port, so "[::1]:8765" splits into "[::1]" and 8765, and "::1:8765"
    // works without brackets. A lone port and ":8765" are both refused by colon <= 0. Port 0
    // passes.
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? QString() : trimmed.left(colon);
    const QString portText = colon < 0 ? trimmed : trimmed.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (colon <= 0 || !ok || port > 65535) {
        error = QStringLiteral("The remote's address must be ADDRESS:PORT (such as 127.0.0.1:8765), not '%1'.")
                    .arg(text);
        return false;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    // Only literal addresses, "localhost" and "*" count; no name is looked up. The caller's
    // address is written after every test has passed, so a refused text leaves it as it was.
    QHostAddress parsed;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (host == QLatin1String("*"))
        parsed = QHostAddress(QHostAddress::AnyIPv4);
    else if (!parsed.setAddress(host) || host.contains(QLatin1Char('%'))) {
        error = QStringLiteral("'%1' is no IP address; the remote listens on an address such as 127.0.0.1, "
                               "192.168.1.20 or 0.0.0.0 (every address).")
                    .arg(host);
        return false;
    }
    address.Address = parsed;
    address.Port = uint16_t(port);
    return true;
}

QHostAddress LinkAddress(const CListenAddress& listen)
{
    if (!listen.IsWildcard())
        return listen.Address;
    // A wildcard cannot be opened as a link, so a real address is picked. The first IPv4 on a
    // running, non-loopback interface wins at once, even if an IPv6 one was seen before.
    // Link-local IPv6 is skipped because it needs the scope id that HostText removes.
    QHostAddress firstV6;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QHostAddress::IPv4Protocol)
                return ip;
            if (firstV6.isNull() && ip.protocol() == QHostAddress::IPv6Protocol && !ip.isLinkLocal())
                firstV6 = ip;
        }
    }
    if (!firstV6.isNull())
        return firstV6;
    return listen.Address.protocol() == QHostAddress::IPv6Protocol ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                                    : QHostAddress(QHostAddress::LocalHost);
}

namespace {

QString Origin(const CListenAddress& listen, uint16_t port, bool tls)
{
    return (tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
           QString::fromStdString(HostText(LinkAddress(listen))) + QLatin1Char(':') + QString::number(port);
}

} // namespace

QString RemoteLink(const CListenAddress& listen, uint16_t port, bool tls, const QByteArray& accessToken)
{
    // The token goes in unescaped, so it must consist of characters a query carries unchanged; a
    // '+' would come back from QueryValue as a space.
    return Origin(listen, port, tls) + QStringLiteral("/?token=") + QString::fromLatin1(accessToken);
}

QString RemoteViewLink(const CListenAddress& listen, uint16_t port, bool tls, const QByteArray& viewToken)
{
    return Origin(listen, port, tls) + QStringLiteral("/api/v1/liveview.mjpg?view=") + QString::fromLatin1(viewToken);
}

// ---------------------------------------------------------------------------
// Host and Origin

CHostCheck::CHostCheck(const CListenAddress& listen, uint16_t port, bool tls) : Tls(tls)
{
    // The names are gathered once, here. For a wildcard, the machine name "studio" and port 8765
    // the set holds "studio:8765", "studio.local:8765", the loopback names and each local address
    // with the port. A single non-loopback address allows only itself.
    std::set<std::string> names;
    if (listen.IsWildcard()) {
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            names.insert(HostText(address));
        const QString machine = QHostInfo::localHostName().toLower();
        if (!machine.isEmpty()) {
            names.insert(machine.toStdString());
            if (!machine.contains(QLatin1Char('.')))
                names.insert(machine.toStdString() + ".local");
        }
    } else {
        names.insert(HostText(listen.Address));
    }
    if (listen.IsWildcard() || listen.Address.isLoopback()) {
        names.insert("localhost");
        names.insert("127.0.0.1");
        names.insert("[::1]");
    }
    // Clients leave the scheme's default port out of the Host header, so for 443 with TLS or 80
    // without it both spellings are stored.
    const bool defaultPort = port == (tls ? 443 : 80);
    for (const std::string& name : names) {
        Hosts.insert(Lower(name) + ":" + std::to_string(port));
        if (defaultPort)
            Hosts.insert(Lower(name));
    }
}

bool CHostCheck::AllowsHost(std::string_view host) const
{
    return Hosts.count(Lower(Trim(host))) > 0;
}

bool CHostCheck::AllowsOrigin(std::string_view origin) const
{
    const std::string_view scheme = Tls ? "https://" : "http://";
    const std::string lower = Lower(Trim(origin));
    if (lower.compare(0, scheme.size(), scheme) != 0)
        return false;
    return Hosts.count(lower.substr(scheme.size())) > 0;
}

// ---------------------------------------------------------------------------
// Tokens

std::string TokenCookieName(uint16_t port)
{
    // Browsers share cookies between the ports of one host, so the port in the name keeps two
    // instances on one machine from overwriting each other's token.
    return "shutterlane-" + std::to_string(port);
}

std::string TokenCookie(uint16_t port, const QByteArray& token, bool tls)
{
    // A year: the phone keeps its access until the token is renewed.
    return TokenCookieName(port) + "=" + token.toStdString() +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000" + (tls ? "; Secure" : "");
}

std::string QueryValue(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t equals = pair.find('=');
        // The first pair of that name decides, and names are compared undecoded. A missing '=', a
        // broken escape and an absent name all yield an empty text.
        if (pair.substr(0, equals) == name) {
            std::string value;
            if (equals == std::string_view::npos || !PercentDecode(pair.substr(equals + 1), value, true))
                return {};
            return value;
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Tries the header, then the cookies, then the view parameter. A wrong header or cookie does not
// end the search, so a good cookie still counts beside a stale header. Wrong means something was
// offered and nothing matched, Missing that nothing was offered.
EAuthResult Authenticate(std::string_view authorization, std::string_view cookieHeader, std::string_view viewParam,
                         uint16_t port, const CRemoteTokens& tokens)
{
    const std::string access = tokens.Access.toStdString();
    bool offered = false;

    authorization = Trim(authorization);
    if (!authorization.empty()) {
        offered = true;
        constexpr std::string_view kBearer = "bearer ";
        if (authorization.size() > kBearer.size() && Lower(authorization.substr(0, kBearer.size())) == kBearer &&
            SameToken(Trim(authorization.substr(kBearer.size())), access))
            return EAuthResult::Full;
    }

    const std::string cookieName = TokenCookieName(port);
    while (!cookieHeader.empty()) {
        const size_t semicolon = cookieHeader.find(';');
        const std::string_view pair = Trim(cookieHeader.substr(0, semicolon));
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == cookieName) {
            offered = true;
            if (SameToken(Trim(pair.substr(equals + 1)), access))
                return EAuthResult::Full;
        }
        if (semicolon == std::string_view::npos)
            break;
        cookieHeader.remove_prefix(semicolon + 1);
    }

    if (!viewParam.empty()) {
        if (SameToken(viewParam, tokens.View.toStdString()))
            return EAuthResult::View;
        return EAuthResult::Wrong;
    }
    return offered ? EAuthResult::Wrong : EAuthResult::Missing;
}

// ---------------------------------------------------------------------------
// Limits

CRemoteLimiter::CPeer& CRemoteLimiter::PeerOf(const std::string& peer, Clock::time_point now)
{
    // The returned reference holds only until the next PeerOf call, whose sweep may erase the
    // entry.
    auto found = Peers.find(peer);
    if (found != Peers.end())
        return found->second;
    if (Peers.size() >= kMaxPeersRemembered) {
        // Forget the peers that hold nothing: no connection, no failure still counted.
        for (auto it = Peers.begin(); it != Peers.end();) {
            CPeer& old = it->second;
            while (!old.Failures.empty() && now - old.Failures.front() > Limits.FailureMemory)
                old.Failures.pop_front();
            // A peer with open connections must stay, or CloseConnection would not find it and the
            // total would never come down.
            it = old.Connections == 0 && old.Failures.empty() ? Peers.erase(it) : std::next(it);
        }
    }
    CPeer& made = Peers[peer];
    made.Tokens = Limits.Burst;
    made.Refilled = now;
    return made;
}

bool CRemoteLimiter::TakeRequest(const std::string& peer, Clock::time_point now)
{
    CPeer& p = PeerOf(peer, now);
    // Refills the allowance for the time since the last call, up to Burst. At 10 requests per
    // second and a Burst of 20, half a second adds 5. A time before Refilled adds nothing instead
    // of taking some away.
    const double seconds = std::chrono::duration<double>(now - p.Refilled).count();
    p.Tokens = std::min(Limits.Burst, p.Tokens + std::max(0.0, seconds) * Limits.RequestsPerSecond);
    p.Refilled = now;
    if (p.Tokens < 1.0)
        return false;
    p.Tokens -= 1.0;
    return true;
}

std::chrono::milliseconds CRemoteLimiter::NoteFailure(const std::string& peer, Clock::time_point now)
{
    CPeer& p = PeerOf(peer, now);
    while (!p.Failures.empty() && now - p.Failures.front() > Limits.FailureMemory)
        p.Failures.pop_front();
    p.Failures.push_back(now);
    // The delay is at its longest long before this many.
    if (p.Failures.size() > kMaxFailuresRemembered)
        p.Failures.pop_front();
    // The count includes this failure. With FreeFailures 3 and a step of 500 ms, the fifth failure
    // gives 2 * 500 = 1000 ms, unless MaxFailureDelay is less. The delay is only returned; the
    // caller has to apply it.
    const int beyond = int(p.Failures.size()) - Limits.FreeFailures;
    if (beyond <= 0)
        return std::chrono::milliseconds(0);
    return std::min(Limits.MaxFailureDelay, Limits.FailureDelayStep * beyond);
}

bool CRemoteLimiter::OpenConnection(const std::string& peer)
{
    CPeer& p = PeerOf(peer, Clock::now());
    // Both limits are tested before either count changes, so a refusal must not be followed by
    // CloseConnection, while each success needs exactly one.
    if (Connections >= Limits.MaxConnections || p.Connections >= Limits.MaxConnectionsPerPeer)
        return false;
    ++p.Connections;
    ++Connections;
    return true;
}

void CRemoteLimiter::CloseConnection(const std::string& peer)
{
    // Looked up without PeerOf, so an unknown peer makes no record. The early return keeps
    // Connections equal to the sum of the peers' own counts.
    auto found = Peers.find(peer);
    if (found == Peers.end() || found->second.Connections == 0)
        return;
    --found->second.Connections;
    --Connections;
}
