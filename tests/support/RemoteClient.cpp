/*
 * Talks to the remote over the loopback address with Boost.Beast, each call blocking until its
 * answer, its deadline or an error. Connections are made synchronously; reads, writes and
 * handshakes then go through Await, which runs the io context until that one operation is over.
 * Request and UpgradeStatus open a connection per call, while the WebSocket and stream clients
 * keep their context and socket in an Impl between calls. Open has to come before Next on both
 * clients. Network failures come back as an error text, a status of 0 or an empty result.
 */
#include "RemoteClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>

namespace remote_test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Runs one asynchronous operation to its end on io: Beast's timeouts (the
// stream's expiry) hold for asynchronous operations only.
template <typename Start> size_t Await(asio::io_context& io, beast::error_code& ec, Start start)
{
    size_t transferred = 0;
    // Stands until the handler has run, so a run that ends without calling it reports an error
    // instead of success.
    ec = asio::error::operation_aborted;
    start([&](beast::error_code result, size_t n) {
        ec = result;
        transferred = n;
    });
    // An io context that ran out of work stays stopped, and run would return at once; restart
    // clears that state for the second and later operations on the same context.
    io.restart();
    // Returns once no work is left. The handler refers to this function's locals, so it must not
    // outlive this call.
    io.run();
    return transferred;
}

// Sends the request and reads one whole response over a plain or TLS stream that is already
// connected. The caller sets the stream's expiry beforehand, and that single deadline covers both
// the write and the read.
template <typename Stream>
CAnswer Exchange(asio::io_context& io, Stream& stream, http::request<http::string_body>& request)
{
    CAnswer answer;
    beast::error_code ec;
    // Sets the Content-Length that matches the body, so it has to follow the last change to the
    // body.
    request.prepare_payload();
    Await(io, ec, [&](auto done) { http::async_write(stream, request, done); });
    if (ec) {
        answer.Error = ec.message();
        return answer;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit to 64 MiB (67108864 bytes); a longer body ends the read with an
    // error.
    parser.body_limit(64 * 1024 * 1024);
    Await(io, ec, [&](auto done) { http::async_read(stream, buffer, parser, done); });
    if (ec) {
        // Status stays 0 here, and whatever part of the response had arrived is dropped.
        answer.Error = ec.message();
        return answer;
    }
    const auto& response = parser.get();
    answer.Status = int(response.result_int());
    answer.Body = response.body();
    for (const auto& field : response) {
        std::string name(field.name_string().data(), field.name_string().size());
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The entry is created empty for a new name. Two Set-Cookie fields "a=1" and "b=2" end up
        // as "a=1\nb=2" under "set-cookie".
        std::string& value = answer.Headers[name];
        if (!value.empty())
            value += "\n";
        value.append(field.value().data(), field.value().size());
    }
    return answer;
}

} // namespace

// Builds the request, opens a connection of its own and hands both to Exchange. Errors of
// resolving, connecting and the handshake are returned in Error with Status 0, so callers check
// Status or Error rather than catch.
CAnswer Request(uint16_t port, const std::string& method, const std::string& target, const Headers& headers,
                const std::string& body, bool tls)
{
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    // Set before the caller's headers, because set replaces a field of the same name: a Host among
    // them wins over this one.
    request.set(http::field::host, HostOf(port));
    // Since set replaces, a name given twice in headers is sent once, with its last value.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    request.keep_alive(false);

    asio::io_context io;
    try {
        tcp::resolver resolver(io);
        const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port));
        if (!tls) {
            beast::tcp_stream stream(io);
            stream.connect(endpoints);
            // One deadline of 30 seconds from here on; it is not renewed between writing the
            // request and reading the answer.
            stream.expires_after(std::chrono::seconds(30));
            return Exchange(io, stream, request);
        }
        asio::ssl::context context(asio::ssl::context::tls_client);
        // The server's certificate is not checked, so a self-signed one is enough for the
        // handshake.
        context.set_verify_mode(asio::ssl::verify_none);
        beast::ssl_stream<beast::tcp_stream> stream(io, context);
        beast::get_lowest_layer(stream).connect(endpoints);
        // The handshake, the write and the read share these 30 seconds.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        beast::error_code ec;
        // A handshake handler gets an error code only; the inner lambda adds a byte count of 0 to
        // fit the handler Await supplies.
        Await(io, ec, [&](auto done) {
            stream.async_handshake(asio::ssl::stream_base::client, [done](beast::error_code e) { done(e, 0); });
        });
        if (ec) {
            CAnswer answer;
            answer.Error = ec.message();
            return answer;
        }
        return Exchange(io, stream, request);
    } catch (const std::exception& failure) {
        CAnswer answer;
        answer.Error = failure.what();
        return answer;
    }
}

// Collects what the server sends until the announced body is complete, the connection ends or the
// deadline passes. Each of these returns the bytes received so far; a failed connection gives an
// empty string.
std::string Raw(uint16_t port, const std::string& bytes, int timeoutMs)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    std::string received;
    try {
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream.expires_after(std::chrono::milliseconds(timeoutMs));
        beast::error_code ec;
        // The write's error is not looked at: the next Await overwrites ec, and an answer sent
        // before the server took all the bytes is still read.
        Await(io, ec, [&](auto done) { asio::async_write(stream, asio::buffer(bytes), done); });
        char chunk[4096];
        for (;;) {
            const size_t n = Await(io, ec, [&](auto done) { stream.async_read_some(asio::buffer(chunk), done); });
            // Appended before ec is checked, so bytes that arrived are kept in either case.
            received.append(chunk, n);
            if (ec)
                break;
            // Searches everything received, as the blank line may be split between two chunks.
            const size_t head = received.find("\r\n\r\n");
            if (head == std::string::npos)
                continue;
            std::string lower = received.substr(0, head);
            for (char& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            // Matches the header with exactly one space after the colon. Without it the loop reads
            // on until the server closes or time runs out.
            const size_t length = lower.find("content-length: ");
            // 4 is the blank line's "\r\n\r\n" and 16 the length of "content-length: ". With a
            // head of 100 bytes and a length of 5, reading ends at 109 bytes.
            if (length != std::string::npos &&
                received.size() >= head + 4 + std::stoul(lower.substr(length + 16)))
                break;
        }
    } catch (const std::exception&) {
    }
    return received;
}

int UpgradeStatus(uint16_t port, const Headers& headers)
{
    asio::io_context io;
    beast::tcp_stream stream(io);
    try {
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream.expires_after(std::chrono::seconds(20));
        std::string request = "GET /api/v1/events HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        bool host = false;
        for (const auto& [name, value] : headers) {
            request += name + ": " + value + "\r\n";
            // The comparison is case-sensitive: only a header spelt "Host" keeps the default one
            // from being added.
            host = host || name == "Host";
        }
        if (!host)
            request += "Host: " + HostOf(port) + "\r\n";
        request += "\r\n";
        beast::error_code ec;
        Await(io, ec, [&](auto done) { asio::async_write(stream, asio::buffer(request), done); });
        beast::flat_buffer buffer;
        // Only the head is read, so a refusal's body is left unread and the status is known as
        // soon as the blank line arrives.
        http::response_parser<http::empty_body> parser;
        Await(io, ec, [&](auto done) { http::async_read_header(stream, buffer, parser, done); });
        return ec ? 0 : int(parser.get().result_int());
    } catch (const std::exception&) {
        return 0;
    }
}

// Io is declared first because Ws is built on it: it is constructed before the stream and
// destroyed after it.
struct CEventsClient::CImpl
{
    asio::io_context Io;
    websocket::stream<beast::tcp_stream> Ws{Io};
};

CEventsClient::CEventsClient() : Impl(std::make_unique<CImpl>()) {}
// Defaulted here, where CImpl is complete, as the unique_ptr needs the full type to delete it.
CEventsClient::~CEventsClient() = default;

// Gives 101 after a completed handshake and 0 for every failure, a refusal included.
int CEventsClient::Open(uint16_t port, const Headers& headers)
{
    auto& ws = Impl->Ws;
    try {
        beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(20));
        // The stream keeps this decorator beyond the call, hence the copy of headers. It runs on
        // Beast's finished request, so a header given here replaces Beast's own of that name.
        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers)
                request.set(name, value);
        }));
        beast::error_code ec;
        Await(Impl->Io, ec, [&](auto done) {
            ws.async_handshake(HostOf(port), "/api/v1/events", [done](beast::error_code e) { done(e, 0); });
        });
        // The 20 seconds are meant for opening only; Next sets a fresh deadline for each read.
        beast::get_lowest_layer(ws).expires_never();
        // A refused handshake's status: UpgradeStatus.
        return ec ? 0 : 101;
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<std::string> CEventsClient::Next(int timeoutMs)
{
    beast::flat_buffer buffer;
    beast::error_code ec;
    // When this deadline passes, Beast's tcp_stream closes the socket, so after a timeout later
    // calls return nothing either.
    beast::get_lowest_layer(Impl->Ws).expires_after(std::chrono::milliseconds(timeoutMs));
    Await(Impl->Io, ec, [&](auto done) { Impl->Ws.async_read(buffer, done); });
    if (ec)
        return std::nullopt;
    return beast::buffers_to_string(buffer.data());
}

// Messages without text are read and dropped, so a later call cannot find them. Each read gets
// only the time left: with 1000 ms and a first message after 400 ms, the next read may take about
// 600.
std::optional<std::string> CEventsClient::NextWith(const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        // The time left may round down to 0 just before the end; 1 ms keeps the deadline in the
        // future.
        auto message = Next(std::max(1, left));
        if (!message)
            return std::nullopt;
        if (message->find(text) != std::string::npos)
            return message;
    }
    return std::nullopt;
}

struct CStreamReader::CImpl
{
    asio::io_context Io;
    beast::tcp_stream Stream{Io};
    // Bytes received but not yet consumed. Reads stop anywhere, so the start of the next part may
    // already be in here when one part is returned.
    std::string Buffer;
    std::string Head;

    bool Fill()
    {
        char chunk[65536];
        beast::error_code ec;
        const size_t n = Await(Io, ec, [&](auto done) { Stream.async_read_some(asio::buffer(chunk), done); });
        Buffer.append(chunk, n);
        // Bytes that came together with an error still count as progress; the error then shows on
        // the next read.
        return !ec || n > 0;
    }
    // Leaves the marker in Buffer for the caller to find and cut. On failure, too, the bytes read
    // so far stay there.
    bool ReadUntil(const std::string& marker)
    {
        while (Buffer.find(marker) == std::string::npos)
            if (!Fill())
                return false;
        return true;
    }
    bool ReadAtLeast(size_t bytes)
    {
        while (Buffer.size() < bytes)
            if (!Fill())
                return false;
        return true;
    }
};

namespace {

// Splits at "\r\n" without keeping it. "a\r\nb" gives "a" and "b", a text that ends in "\r\n"
// gives an empty last line, and an empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

} // namespace

CStreamReader::CStreamReader() : Impl(std::make_unique<CImpl>()) {}
CStreamReader::~CStreamReader() = default;

int CStreamReader::Open(uint16_t port, const std::string& target, const Headers& headers)
{
    CImpl& d = *Impl;
    try {
        d.Stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        d.Stream.expires_after(std::chrono::seconds(20));
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + HostOf(port) + "\r\n";
        for (const auto& [name, value] : headers)
            request += name + ": " + value + "\r\n";
        request += "\r\n";
        beast::error_code ec;
        Await(d.Io, ec, [&](auto done) { asio::async_write(d.Stream, asio::buffer(request), done); });
        if (!d.ReadUntil("\r\n\r\n"))
            return 0;
        const size_t end = d.Buffer.find("\r\n\r\n");
        d.Head = d.Buffer.substr(0, end);
        // Only the head and its blank line go; stream bytes that came in the same read remain for
        // Next.
        d.Buffer.erase(0, end + 4);
        return RawStatus(d.Head + "\r\n");
    } catch (const std::exception&) {
        return 0;
    }
}

// Reads one part as a head up to a blank line, then as many bytes as its Content-Length says. One
// deadline covers the whole part.
std::optional<CStreamReader::CPart> CStreamReader::Next(int timeoutMs)
{
    CImpl& d = *Impl;
    d.Stream.expires_after(std::chrono::milliseconds(timeoutMs));
    if (!d.ReadUntil("\r\n\r\n"))
        return std::nullopt;
    const size_t headEnd = d.Buffer.find("\r\n\r\n");
    const std::string head = d.Buffer.substr(0, headEnd);
    d.Buffer.erase(0, headEnd + 4);
    CPart part;
    size_t length = 0;
    for (const std::string& line : Lines(head)) {
        const size_t colon = line.find(':');
        // The boundary line stands at the start of the head and is skipped here, as it has no
        // colon.
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
        if (name == "content-length")
            length = std::stoul(value);
        else if (name == "x-timestamp")
            part.Timestamp = value;
    }
    // The 2 extra bytes are the "\r\n" after the picture. For a length of 1000 it waits for 1002
    // bytes, returns 1000 and erases 1002, which leaves the buffer at the next boundary.
    if (!d.ReadAtLeast(length + 2))
        return std::nullopt;
    part.Jpeg = d.Buffer.substr(0, length);
    d.Buffer.erase(0, length + 2);
    return part;
}

const std::string& CStreamReader::ResponseHead() const
{
    return Impl->Head;
}

void CStreamReader::Close()
{
    // With an error code given, shutting down a socket the server has already closed does not
    // throw.
    beast::error_code ignored;
    Impl->Stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    Impl->Stream.close();
}

} // namespace remote_test
