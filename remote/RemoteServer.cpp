/*
 * Serves the remote over HTTP or HTTPS on one thread of its own: an accepted socket becomes a
 * connection that reads a request, has it admitted and routed, answers it and reads the next.
 * Commands go to the station's thread and long work to a worker pool; both post their reply back,
 * so connections and registries need no lock. Live view and event requests hand their socket to a
 * long-lived client, fed by the frame feed and by PublishEvent. Pending handlers and the Waiting
 * set keep connections alive, and Stop ends them by closing their sockets before it joins the
 * thread.
 */
#include "RemoteServer.h"

#include "base/AppContext.h"
#include "capture/LiveViewFeed.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <optional>
#include <set>

// The page is a resource of this static library: it is registered by hand
// (outside any namespace, as the resource system declares its initialiser).
static void InitRemoteResources()
{
    Q_INIT_RESOURCE(remote);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// These bound what one client can make the server hold: a longer header is answered with 431, and
// a longer WebSocket message fails the read, which closes that socket.
constexpr uint32_t kMaxHeaderBytes = 8 * 1024;
constexpr size_t kMaxEventsQueued = 256;
constexpr size_t kMaxWebSocketMessageBytes = 4096;
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kSnapshotWait = std::chrono::seconds(5);
// A snapshot newer than this is served without waiting for the next frame.
constexpr auto kFreshFrame = std::chrono::milliseconds(1000);
// How long Stop lets the connections unwind; after that the context is stopped even if handlers
// remain.
constexpr auto kStopWait = std::chrono::seconds(3);
const std::string kBoundary = "shutterlaneframe";
// A file is sent at no less than this rate before its connection is closed.
constexpr int64_t kSlowestFileBytesPerSecond = 256 * 1024;

// A part of an open file as a response body, read as it is sent (a raw file
// is never held whole in memory).
struct CFileRangeBody
{
    // Owns the descriptor. It can be moved but not copied, so exactly one object closes it; a
    // moved-from value holds -1, which Close skips. An early return in WriteFile closes the file
    // through the destructor.
    struct value_type
    {
        value_type() = default;
        value_type(value_type&& other) noexcept
            : Fd(std::exchange(other.Fd, -1)), Offset(other.Offset), Length(other.Length)
        {
        }
        value_type& operator=(value_type&& other) noexcept
        {
            // Moving a value onto itself would otherwise close the descriptor and lose the file.
            if (this != &other) {
                Close();
                Fd = std::exchange(other.Fd, -1);
                Offset = other.Offset;
                Length = other.Length;
            }
            return *this;
        }
        value_type(const value_type&) = delete;
        value_type& operator=(const value_type&) = delete;
        ~value_type() { Close(); }
        void Close()
        {
            if (Fd >= 0)
                ::close(Fd);
            Fd = -1;
        }

        int Fd = -1;
        int64_t Offset = 0;
        int64_t Length = 0;
    };

    // prepare_payload in Send takes the Content-Length from here, so the writer must deliver
    // exactly this many bytes or fail.
    static std::uint64_t size(const value_type& body) { return std::uint64_t(body.Length); }

    // Beast sends the buffer get returns before it asks for the next, so one 64 KiB buffer is used
    // again and again. For a Length of 100000 the first call gives 65536 bytes with more to come,
    // the second 34464 bytes and the end. Body is a reference: the response held by Send's handler
    // keeps it alive.
    class writer
    {
    public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body)
            : Body(body), Position(body.Offset), Remain(body.Length)
        {
        }
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec)
        {
            ec = {};
            // A range of no bytes, such as an empty file's, ends here without a read.
            if (Remain <= 0)
                return boost::none;
            const size_t amount = size_t(std::min<int64_t>(Remain, int64_t(Buffer.size())));
            // pread takes its own offset, so a short read needs no special care: the next call
            // continues after the bytes that came.
            const ssize_t got = ::pread(Body.Fd, Buffer.data(), amount, off_t(Position));
            // A file that shrank while it was sent ends the connection.
            if (got <= 0) {
                ec = got < 0 ? beast::error_code(errno, boost::system::system_category())
                             : beast::error_code(http::error::short_read);
                return boost::none;
            }
            Position += got;
            Remain -= got;
            return std::make_pair(const_buffers_type(Buffer.data(), size_t(got)), Remain > 0);
        }

    private:
        const value_type& Body;
        int64_t Position;
        int64_t Remain;
        std::array<char, 64 * 1024> Buffer{};
    };
};

// The page and the hashes of its one script and one style, for its
// Content-Security-Policy.
struct CPage
{
    std::string Html;
    std::string ScriptHash;
    std::string StyleHash;
};

// Gives the digest in the base64 form that a hash source of a Content-Security-Policy takes, or an
// empty string if the digest cannot be made.
std::string Sha256Base64(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toBase64().toStdString();
}

// Returns the text after the first open up to the next close, without the tags, because that is
// what a browser hashes for an inline script or style. The opening tag must stand in the page
// exactly as given: one with an attribute is not found, and the result is empty.
std::string Between(const std::string& html, const std::string& open, const std::string& close)
{
    const size_t start = html.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = html.find(close, from);
    return end == std::string::npos ? std::string() : html.substr(from, end - from);
}

const CPage& Page()
{
    // Built once, at the first call. Start calls Page() before the server's thread runs, so the
    // resource is read there and not during a request. The hashes come from the very bytes that
    // are served, so an edited page needs no change here.
    static const CPage page = [] {
        InitRemoteResources();
        CPage made;
        QFile file(QStringLiteral(":/remote/page.html"));
        if (file.open(QIODevice::ReadOnly))
            made.Html = file.readAll().toStdString();
        made.ScriptHash = Sha256Base64(Between(made.Html, "<script>", "</script>"));
        made.StyleHash = Sha256Base64(Between(made.Html, "<style>", "</style>"));
        return made;
    }();
    return page;
}

// Seconds and microseconds of the steady clock: good for comparing frames, but no time of day. The
// zero padding keeps the fraction right: 12000345 microseconds give 12.000345, where an unpadded
// 345 would read as 12.345.
std::string TimestampText(SteadyClock::time_point when)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

} // namespace

const std::string& RemotePage()
{
    return Page().Html;
}

// ---------------------------------------------------------------------------
// What the server's thread holds

struct IClient
{
    virtual ~IClient() = default;
    // Closes the socket, which makes the pending operations fail and let go of the object. Calling
    // it again does nothing.
    virtual void Close() = 0;
    // A stream or a WebSocket: authorised once for its whole life.
    virtual bool IsLongLived() const { return false; }
};

// Receives frames on the server's thread. Offer must not wait, since all connections share that
// thread.
struct IFrameClient
{
    virtual ~IFrameClient() = default;
    virtual void Offer(const std::shared_ptr<const CJpegFrame>& frame) = 0;
};

struct IEventClient
{
    virtual ~IEventClient() = default;
    virtual void Send(const std::shared_ptr<const std::string>& json) = 0;
};

// Shared by CRemoteServer, the slot of each connection and the pending accept. Once the thread
// runs, the registries are used on it alone; after Stop has joined it, the last connections may
// still unregister here, which is why their slots keep the state alive.
struct CServerState : std::enable_shared_from_this<CServerState>
{
    explicit CServerState(asio::io_context& io) : Io(io), Acceptor(io) {}

    asio::io_context& Io;
    // Filled in Start when a certificate is given; its presence is what makes new connections TLS
    // ones.
    std::optional<asio::ssl::context> TlsContext;
    tcp::acceptor Acceptor;
    CRemoteServer::COptions Options;
    CHostCheck Hosts;
    CRemoteTokens Tokens;
    uint16_t Port = 0;
    CRemoteLimiter Limiter;

    // Not owned. The station is called from lambdas queued to Context, so on the thread Context
    // lives in.
    IRemoteStation* Station = nullptr;
    QObject* Context = nullptr;
    // Where the long work of a reply runs (CApiReply::Work).
    asio::thread_pool* Workers = nullptr;
    std::function<void(int)> ViewersChanged;

    // Every object of a connection, to close them.
    std::map<IClient*, std::weak_ptr<IClient>> Clients;
    // Connections whose command runs on the station's thread.
    std::set<std::shared_ptr<IClient>> Waiting;
    // Weak pointers, so being listed does not keep a client alive; its destructor takes the entry
    // out.
    std::map<IFrameClient*, std::weak_ptr<IFrameClient>> Viewers;
    std::map<IEventClient*, std::weak_ptr<IEventClient>> EventClients;
    // Snapshots waiting for the next frame, by their number.
    std::map<uint64_t, std::function<void(const std::shared_ptr<const CJpegFrame>&)>> SnapshotWaiters;
    uint64_t LastSnapshotWaiter = 0;
    std::shared_ptr<const CJpegFrame> LatestFrame;
    // The count last told. No real count is -1, so the first one is told whatever it is.
    int ViewersTold = -1;
    bool Stopping = false;

    bool IsTls() const { return TlsContext.has_value(); }

    void Accept();
    void OnFrame(const std::shared_ptr<const CJpegFrame>& frame);
    void TellViewers();
    void CloseClients(bool longLivedOnly);

    // Locks the living entries before the caller goes through them, and drops dead ones on the
    // way. The strong copies keep a client from being destroyed in the middle of the caller's
    // loop, and a client that leaves the registry meanwhile does not disturb it, as the loop runs
    // over the copy.
    template <typename T> static std::vector<std::shared_ptr<T>> Alive(std::map<T*, std::weak_ptr<T>>& registry)
    {
        std::vector<std::shared_ptr<T>> alive;
        for (auto it = registry.begin(); it != registry.end();) {
            if (auto held = it->second.lock()) {
                alive.push_back(std::move(held));
                ++it;
            } else {
                it = registry.erase(it);
            }
        }
        return alive;
    }
};

// Streams and waiting snapshots both count, so a single snapshot is enough to ask for live view.
// The callback is copied into a call queued to Context's thread and does not need the state there.
// Nothing is queued for an unchanged count or once the server is stopping.
void CServerState::TellViewers()
{
    const int viewers = int(Viewers.size() + SnapshotWaiters.size());
    if (viewers == ViewersTold || Stopping)
        return;
    ViewersTold = viewers;
    auto told = ViewersChanged;
    QMetaObject::invokeMethod(
        Context, [told, viewers] { told(viewers); }, Qt::QueuedConnection);
}

void CServerState::OnFrame(const std::shared_ptr<const CJpegFrame>& frame)
{
    LatestFrame = frame;
    for (const auto& viewer : Alive(Viewers))
        viewer->Offer(frame);
    if (!SnapshotWaiters.empty()) {
        // The waiters leave the map before they are called, and the map is cleared because a
        // moved-from one has no specified content. With one stream and two snapshots waiting, the
        // count falls from 3 to 1 and is told once, after the last waiter.
        auto waiters = std::move(SnapshotWaiters);
        SnapshotWaiters.clear();
        for (auto& waiter : waiters)
            waiter.second(frame);
        TellViewers();
    }
}

// With longLivedOnly, ordinary connections stay, since their next request is checked against the
// current tokens anyway. Without it, Waiting is emptied as well: those connections have nothing
// pending on their socket whose failure would release them.
void CServerState::CloseClients(bool longLivedOnly)
{
    for (const auto& client : Alive(Clients))
        if (!longLivedOnly || client->IsLongLived())
            client->Close();
    if (!longLivedOnly)
        Waiting.clear();
}

// A connection's place in the limits of its peer, given back when it goes.
class CConnectionSlot
{
public:
    // Takes over a place that Limiter.OpenConnection has already granted to this peer; it does not
    // ask for one.
    CConnectionSlot(std::shared_ptr<CServerState> state, std::string peer)
        : State(std::move(state)), Peer(std::move(peer))
    {
    }
    // The null left in other.State tells the other's destructor that the place has moved on, so
    // the limiter gets it back just once.
    CConnectionSlot(CConnectionSlot&& other) noexcept : State(std::move(other.State)), Peer(std::move(other.Peer)) {}
    CConnectionSlot(const CConnectionSlot&) = delete;
    CConnectionSlot& operator=(const CConnectionSlot&) = delete;
    ~CConnectionSlot()
    {
        if (State)
            State->Limiter.CloseConnection(Peer);
    }
    const std::string& PeerName() const { return Peer; }
    // False once moved into the object that carries the connection on.
    bool IsHeld() const { return State != nullptr; }
    // Not to be called on a slot that was moved from, whose State is null.
    CServerState& Server() const { return *State; }
    const std::shared_ptr<CServerState>& Shared() const { return State; }

private:
    std::shared_ptr<CServerState> State;
    std::string Peer;
};

// Works on the TCP socket beneath any TLS or WebSocket layer, so it waits for nothing from the
// peer. The pending operations then complete with an error, and their handlers drop the references
// that kept the client alive. Errors are ignored, as the peer may have gone already.
template <typename Stream> void CloseStream(Stream& stream)
{
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close();
}

// ---------------------------------------------------------------------------
// The live view stream

template <typename Stream>
class CMjpegClient : public IClient, public IFrameClient, public std::enable_shared_from_this<CMjpegClient<Stream>>
{
public:
    CMjpegClient(Stream&& stream, CConnectionSlot&& slot) : S(std::move(stream)), Slot(std::move(slot)) {}
    // Slot is a member and outlives this body, so the state can still be used. Telling the count
    // here lets it fall when a viewer leaves, however the stream ended.
    ~CMjpegClient() override
    {
        CServerState& state = Slot.Server();
        state.Clients.erase(this);
        state.Viewers.erase(this);
        state.TellViewers();
    }

    // Sends just the header of a multipart response without end; Write adds the frames as its
    // parts. The object must already be in a shared_ptr, or weak_from_this would give an empty
    // pointer.
    void Start(unsigned version)
    {
        CServerState& state = Slot.Server();
        state.Clients[this] = this->weak_from_this();
        state.Viewers[this] = this->weak_from_this();
        state.TellViewers();

        auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
        response->set(http::field::server, "Shutterlane");
        response->set(http::field::content_type, "multipart/x-mixed-replace;boundary=" + kBoundary);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(false);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
        // Set before the header goes out, so a frame offered meanwhile waits in Pending and is not
        // written into the header.
        Writing = true;
        beast::get_lowest_layer(S).expires_after(kWriteTimeout);
        // The operation works on references to the response and the serializer, so the handler
        // holds both until it completes.
        http::async_write_header(S, *serializer,
                                 [self = this->shared_from_this(), response, serializer](beast::error_code ec, size_t) {
                                     self->Written(ec);
                                 });
        // Nothing more comes from a viewer: a read that ends tells it is gone.
        S.async_read_some(asio::buffer(Scratch), [self = this->shared_from_this()](beast::error_code, size_t) {
            self->Close();
        });
    }

    // One frame is being written and at most one waits. If frames 2, 3 and 4 arrive while 1 is
    // going out, 4 is sent next.
    void Offer(const std::shared_ptr<const CJpegFrame>& frame) override
    {
        if (Closed)
            return;
        if (Writing)
            Pending = frame;  // a slow viewer skips the frames between
        else
            Write(frame);
    }

    void Close() override
    {
        if (Closed)
            return;
        Closed = true;
        CloseStream(S);
    }

    bool IsLongLived() const override { return true; }

private:
    void Write(const std::shared_ptr<const CJpegFrame>& frame)
    {
        // Current and PartHeader are members because async_write gets only views of their bytes,
        // which must last until Written. The length of 2 for the closing line break leaves out the
        // literal's terminating zero.
        Current = frame;
        PartHeader = "--" + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                     std::to_string(frame->Jpeg.size()) + "\r\nX-Timestamp: " + TimestampText(frame->Fetched) +
                     "\r\n\r\n";
        const std::array<asio::const_buffer, 3> parts{asio::buffer(PartHeader),
                                                      asio::buffer(frame->Jpeg.data(), frame->Jpeg.size()),
                                                      asio::buffer("\r\n", 2)};
        Writing = true;
        beast::get_lowest_layer(S).expires_after(kWriteTimeout);
        asio::async_write(S, parts, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->Written(ec); });
    }

    // Runs after the header and after each part. A pending frame goes next; otherwise, after the
    // header alone, the latest frame is sent, so a new viewer sees a picture without waiting for
    // the camera. SentFirst keeps that frame from being repeated after each part.
    void Written(beast::error_code ec)
    {
        Writing = false;
        Current.reset();
        if (ec || Closed) {
            Close();
            return;
        }
        beast::get_lowest_layer(S).expires_never();
        if (Pending) {
            auto next = std::move(Pending);
            Pending.reset();
            Write(next);
        } else if (CServerState& state = Slot.Server(); state.LatestFrame && !SentFirst) {
            Write(state.LatestFrame);
        }
        SentFirst = true;
    }

    Stream S;
    CConnectionSlot Slot;
    std::array<char, 64> Scratch{};
    std::string PartHeader;
    std::shared_ptr<const CJpegFrame> Current;
    std::shared_ptr<const CJpegFrame> Pending;
    bool Writing = false;
    bool Closed = false;
    bool SentFirst = false;
};

// ---------------------------------------------------------------------------
// The events' WebSocket

template <typename Stream>
class CEventSocket : public IClient, public IEventClient, public std::enable_shared_from_this<CEventSocket<Stream>>
{
public:
    CEventSocket(Stream&& stream, CConnectionSlot&& slot, http::request<http::string_body>&& upgrade)
        : Ws(std::move(stream)), Slot(std::move(slot)), Upgrade(std::move(upgrade))
    {
    }
    ~CEventSocket() override
    {
        CServerState& state = Slot.Server();
        state.Clients.erase(this);
        state.EventClients.erase(this);
    }

    // Listed in Clients at once, so that a stop or a change of tokens can close it during the
    // handshake. EventClients has to wait for Accepted, since no event may be written before the
    // upgrade is answered.
    void Accept()
    {
        CServerState& state = Slot.Server();
        state.Clients[this] = this->weak_from_this();
        // The WebSocket stream keeps its own timeouts, and Beast wants those of the TCP stream
        // beneath it switched off.
        beast::get_lowest_layer(Ws).expires_never();
        websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        // A quiet client is kept, because the suggested server settings send pings. One that lets
        // 60 seconds pass without any answer is timed out, which ends Read with an error.
        timeouts.idle_timeout = std::chrono::seconds(60);
        Ws.set_option(timeouts);
        Ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "Shutterlane"); }));
        Ws.read_message_max(kMaxWebSocketMessageBytes);
        Ws.async_accept(Upgrade, [self = this->shared_from_this()](beast::error_code ec) { self->Accepted(ec); });
    }

    void Send(const std::shared_ptr<const std::string>& json) override
    {
        if (Closed || !Open)
            return;
        // The message being written still counts, as it stays at the front: with 256 in the queue,
        // the next one closes the client.
        if (Queue.size() >= kMaxEventsQueued) {
            // A client this far behind is not reading: it is let go.
            Close();
            return;
        }
        Queue.push_back(json);
        // A queue of one means that no write is running. Otherwise the running write's handler
        // carries on with the queue; Beast does not allow a second async_write beside it.
        if (Queue.size() == 1)
            WriteNext();
    }

    void Close() override
    {
        if (Closed)
            return;
        Closed = true;
        CloseStream(Ws);
    }

    bool IsLongLived() const override { return true; }

private:
    void Accepted(beast::error_code ec)
    {
        if (ec || Closed)
            return Close();
        Open = true;
        Slot.Server().EventClients[this] = this->weak_from_this();
        Read();
    }

    // A read has to be pending for Beast to answer pings and notice a close, so a new one starts
    // after each message.
    void Read()
    {
        // What a client sends is read and dropped; the read ends with the socket.
        Ws.async_read(Incoming, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->Close();
            self->Incoming.consume(self->Incoming.size());
            self->Read();
        });
    }

    void WriteNext()
    {
        Ws.text(true);
        // The buffer points into the text at the front of the queue, so it is popped in the
        // handler and not before.
        Ws.async_write(asio::buffer(*Queue.front()), [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->Close();
            self->Queue.pop_front();
            if (!self->Queue.empty())
                self->WriteNext();
        });
    }

    websocket::stream<Stream> Ws;
    CConnectionSlot Slot;
    http::request<http::string_body> Upgrade;
    beast::flat_buffer Incoming;
    std::deque<std::shared_ptr<const std::string>> Queue;
    bool Open = false;
    bool Closed = false;
};

// ---------------------------------------------------------------------------
// One HTTP connection

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Handles one request at a time: ReadRequest, Read, Handle, an answer through Send, then
// ReadRequest again while KeepAlive holds. The next request is not read before the answer is
// written, so Host, RangeHeader and Version still belong to the current request when a reply
// returns from another thread.
template <typename Stream>
class CHttpConnection : public IClient, public std::enable_shared_from_this<CHttpConnection<Stream>>
{
public:
    // The stream is built from args: the socket, and for TLS the context as well. Delay gets its
    // io_context through Slot, so Slot must stay declared before Delay.
    template <typename... Args>
    CHttpConnection(CConnectionSlot&& slot, Args&&... args)
        : S(std::forward<Args>(args)...), Slot(std::move(slot)), Delay(Slot.Server().Io)
    {
    }
    ~CHttpConnection() override
    {
        // After StartStream or StartEvents the slot is empty and the entry in Clients already
        // gone.
        if (Slot.IsHeld())
            Slot.Server().Clients.erase(this);
    }

    void Start()
    {
        Slot.Server().Clients[this] = this->weak_from_this();
        // This deadline covers the TLS handshake; ReadRequest sets a new one for the request.
        beast::get_lowest_layer(S).expires_after(Slot.Server().Options.RequestTimeout);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            S.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->Close();
                self->ReadRequest(true);
            });
        } else {
            ReadRequest(true);
        }
    }

    void Close() override
    {
        if (Closed)
            return;
        Closed = true;
        // Ends a delayed 401 or a snapshot's timeout: the handler sees an error and sends nothing.
        Delay.cancel();
        CloseStream(S);
    }

    // The station's answer, back on the server's thread.
    void Finish(const CApiReply& reply)
    {
        // Work comes before the other fields, which are then not used; its own reply returns to
        // Finish through RunWork.
        if (reply.Work)
            return RunWork(reply.Work);
        if (!reply.FilePath.empty())
            return WriteFile(reply);
        Write(reply);
    }

private:
    CServerState& Server() const { return Slot.Server(); }

    void ReadRequest(bool first)
    {
        if (Closed)
            return;
        // A Beast parser reads one message, so each request gets a new one. Buffer is kept,
        // because it may already hold the beginning of the next request.
        Parser.emplace();
        Parser->header_limit(kMaxHeaderBytes);
        Parser->body_limit(kMaxRequestBodyBytes);
        const CRemoteServer::COptions& options = Server().Options;
        // A new connection must deliver its request within RequestTimeout. A kept one has
        // IdleTimeout, which covers both the silence before the next request and the reading of
        // it.
        beast::get_lowest_layer(S).expires_after(first ? options.RequestTimeout : options.IdleTimeout);
        http::async_read(S, Buffer, *Parser, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->Read(ec);
        });
    }

    void Read(beast::error_code ec)
    {
        if (Closed)
            return;
        // The peer has gone, was too slow, or the socket was closed here, so no answer is tried.
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
            return Close();
        if (ec == http::error::body_limit)
            return Refuse(413, QStringLiteral("The body is larger than %1 bytes.").arg(kMaxRequestBodyBytes));
        if (ec == http::error::header_limit)
            return Refuse(431, QStringLiteral("The request's header is larger than %1 bytes.").arg(kMaxHeaderBytes));
        if (ec)
            return Refuse(400, QStringLiteral("The request is no valid HTTP/1.1 request."));
        Request = Parser->release();
        Handle();
    }

    // An answer after which the connection ends (the request was not read whole).
    void Refuse(int status, const QString& message)
    {
        // The rest of a request that was not read whole could not be told from the next one, so
        // the connection is not kept. Version is set because this request never reached Handle,
        // and an earlier one may have left its own.
        KeepAlive = false;
        Version = 11;
        Write(CApiReply::Error(status, message));
    }

    void Handle()
    {
        CServerState& server = Server();
        Version = Request.version();
        KeepAlive = Request.keep_alive();

        // Asked before any token is looked at, so requests with a wrong token use up the peer's
        // allowance too.
        if (!server.Limiter.TakeRequest(Slot.PeerName(), SteadyClock::now())) {
            CApiReply reply = CApiReply::Error(429, QStringLiteral("Too many requests; try again in a moment."));
            reply.Headers.emplace_back("Retry-After", "1");
            return Write(reply);
        }
        const auto field = [this](http::field name) {
            const auto found = Request.find(name);
            return found == Request.end() ? std::string() : std::string(found->value().data(), found->value().size());
        };
        CHttpRequestView view;
        view.Method = std::string(Request.method_string().data(), Request.method_string().size());
        view.Target = std::string(Request.target().data(), Request.target().size());
        view.Host = field(http::field::host);
        view.HasOrigin = Request.find(http::field::origin) != Request.end();
        view.Origin = field(http::field::origin);
        view.Authorization = field(http::field::authorization);
        view.Cookie = field(http::field::cookie);
        view.ContentType = field(http::field::content_type);
        // Only the body is moved out; the header fields must stay in Request for StartEvents,
        // which checks and passes on the upgrade.
        view.Body = std::move(Request.body());
        // Kept as members for later: Host for the page's policy, RangeHeader for a file reply that
        // comes back from the station.
        Host = view.Host;
        RangeHeader = field(http::field::range);
        CAdmission admission = AdmitRequest(view, server.Hosts, server.Tokens, server.Port);
        if (admission.Kind == CAdmission::EKind::Reply)
            return Write(admission.Reply);
        if (admission.Kind == CAdmission::EKind::WrongToken)
            return RefuseToken(admission.Reply);
        const CRoute& route = admission.Route;
        switch (route.Kind) {
        case CRoute::EKind::Reply:
            return Write(route.Reply);
        case CRoute::EKind::Page:
            return WritePage();
        case CRoute::EKind::Command:
            return RunCommand(route.Command);
        case CRoute::EKind::LiveViewStream:
            return StartStream();
        case CRoute::EKind::LiveViewFrame:
            return Snapshot();
        case CRoute::EKind::Events:
            return StartEvents();
        }
    }

    void RefuseToken(const CApiReply& reply)
    {
        // Each wrong token from this peer beyond a few is answered later.
        const auto wait = Server().Limiter.NoteFailure(Slot.PeerName(), SteadyClock::now());
        if (wait.count() == 0)
            return Write(reply);
        beast::get_lowest_layer(S).expires_never();
        // The wait is a timer, so the thread goes on serving other connections. The handler holds
        // this one until the timer ends.
        Delay.expires_after(wait);
        Delay.async_wait([self = this->shared_from_this(), reply](beast::error_code ec) {
            if (!ec)
                self->Write(reply);
        });
    }

    void RunCommand(const CApiCommand& command)
    {
        CServerState& server = Server();
        // Nothing is pending on the socket while the station works, so this entry keeps the
        // connection alive. The connection's slot in turn holds the state, a circle that is broken
        // by the erase when the reply returns or by CloseClients at a stop.
        server.Waiting.insert(this->shared_from_this());
        beast::get_lowest_layer(S).expires_never();
        IRemoteStation* station = server.Station;
        std::weak_ptr<CServerState> weakServer = Slot.Shared();
        // The station's thread gets a weak pointer, so it can never hold the last reference and
        // destroy the connection there. A reply to a connection that has gone is dropped.
        std::weak_ptr<CHttpConnection> weakSelf = this->shared_from_this();
        QMetaObject::invokeMethod(
            server.Context,
            [station, command, weakServer, weakSelf] {
                CApiReply reply = station->Run(command);
                if (auto held = weakServer.lock())
                    asio::post(held->Io, [weakServer, weakSelf, reply = std::move(reply)] {
                        auto self = weakSelf.lock();
                        auto serverHeld = weakServer.lock();
                        if (!self || !serverHeld)
                            return;
                        // self still holds the connection after the erase, until the write started
                        // by Finish holds it through its handler.
                        serverHeld->Waiting.erase(self);
                        self->Finish(reply);
                    });
            },
            Qt::QueuedConnection);
    }

    void RunWork(const std::function<CApiReply()>& work)
    {
        CServerState& server = Server();
        server.Waiting.insert(this->shared_from_this());
        beast::get_lowest_layer(S).expires_never();
        std::weak_ptr<CServerState> weakServer = Slot.Shared();
        std::weak_ptr<CHttpConnection> weakSelf = this->shared_from_this();
        asio::io_context& io = server.Io;
        // io can be captured by reference because Stop joins the workers before it destroys the
        // context. The pool has one thread, so pieces of work run one after another.
        asio::post(*server.Workers, [work, weakServer, weakSelf, &io] {
            CApiReply reply = work();
            // Cleared so that Finish sends this reply and does not queue more work.
            reply.Work = nullptr;
            asio::post(io, [weakServer, weakSelf, reply = std::move(reply)] {
                auto self = weakSelf.lock();
                auto serverHeld = weakServer.lock();
                if (!self || !serverHeld)
                    return;
                serverHeld->Waiting.erase(self);
                self->Finish(reply);
            });
        });
    }

    // The file's bytes, or the part a Range header asks for.
    void WriteFile(const CApiReply& reply)
    {
        CFileRangeBody::value_type file;
        // O_NOFOLLOW refuses a path whose last part is a symbolic link. Type and size are then
        // read from the open descriptor, so they belong to the file that is sent even if the name
        // is replaced meanwhile.
        file.Fd = ::open(reply.FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info{};
        if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode))
            return Write(CApiReply::Error(404, QStringLiteral("The file is no longer in the capture folder.")));
        const int64_t size = info.st_size;
        int64_t first = 0;
        int64_t last = size - 1;
        CApiReply head = reply;
        head.Headers.emplace_back("Accept-Ranges", "bytes");
        // For a file of 1000 bytes and "bytes=-100" the answer is Part with first 900 and last
        // 999: status 206, Content-Range "bytes 900-999/1000" and a Length of 100.
        switch (ReadByteRange(RangeHeader, size, first, last)) {
        case ERangeAnswer::Unsatisfiable: {
            CApiReply refused = CApiReply::Error(416, QStringLiteral("The range asked for begins beyond the file's end."));
            refused.Headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return Write(refused);
        }
        case ERangeAnswer::Part:
            head.Status = 206;
            head.Headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                           "/" + std::to_string(size));
            break;
        case ERangeAnswer::Whole:
            // Set again, whatever the call left in them. An empty file gives last -1 and so a
            // Length of 0.
            first = 0;
            last = size - 1;
            break;
        }
        file.Offset = first;
        file.Length = last - first + 1;
        auto response = std::make_shared<http::response<CFileRangeBody>>();
        response->body() = std::move(file);
        // The deadline is for the whole response, so it grows with the length: 50 MiB at 256 KiB a
        // second adds 200 seconds to the 30.
        Send(response, head, kWriteTimeout + std::chrono::seconds((last - first + 1) / kSlowestFileBytesPerSecond));
    }

    void WritePage()
    {
        const CPage& page = Page();
        CApiReply reply;
        reply.ContentType = "text/html; charset=utf-8";
        reply.Body = page.Html;
        // The hashes admit the page's own inline script and style and no others. The ws and wss
        // addresses are spelled out because not every browser takes 'self' to cover WebSockets.
        // Host has passed the Host check of AdmitRequest before it is put into this header.
        reply.Headers.emplace_back(
            "Content-Security-Policy",
            "default-src 'none'; script-src 'sha256-" + page.ScriptHash + "'; style-src 'sha256-" + page.StyleHash +
                "'; img-src 'self' blob:; connect-src 'self' ws://" + Host + " wss://" + Host +
                "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        Write(reply);
    }

    void Snapshot()
    {
        CServerState& server = Server();
        const auto reply = [](const std::shared_ptr<const CJpegFrame>& frame) {
            CApiReply jpeg;
            jpeg.ContentType = "image/jpeg";
            jpeg.Body.assign(frame->Jpeg.begin(), frame->Jpeg.end());
            jpeg.Headers.emplace_back("X-Timestamp", TimestampText(frame->Fetched));
            return jpeg;
        };
        // A frame 400 ms old is sent at once; for one 1500 ms old the request waits for the next.
        if (server.LatestFrame && SteadyClock::now() - server.LatestFrame->Fetched < kFreshFrame)
            return Write(reply(server.LatestFrame));
        // Waiting for a frame counts as a viewer: live view is switched on for it.
        std::weak_ptr<CHttpConnection> weakSelf = this->shared_from_this();
        server.Waiting.insert(this->shared_from_this());
        // The number lets the timeout remove exactly this waiter from the map.
        const uint64_t waiter = ++server.LastSnapshotWaiter;
        server.SnapshotWaiters.emplace(waiter, [weakSelf, reply](const std::shared_ptr<const CJpegFrame>& frame) {
            if (auto self = weakSelf.lock()) {
                // Stops the timeout, whose 503 would otherwise follow the picture.
                self->Delay.cancel();
                self->Server().Waiting.erase(self);
                self->Write(reply(frame));
            }
        });
        server.TellViewers();
        beast::get_lowest_layer(S).expires_never();
        Delay.expires_after(kSnapshotWait);
        Delay.async_wait([weakSelf, waiter](beast::error_code ec) {
            auto self = weakSelf.lock();
            if (ec || !self)
                return;
            CServerState& state = self->Server();
            // Removed before the 503 is written, so that a frame coming later does not answer the
            // request a second time.
            state.SnapshotWaiters.erase(waiter);
            state.TellViewers();
            state.Waiting.erase(self);
            self->Write(CApiReply::Error(
                503, QStringLiteral("The camera delivered no live view frame (is a camera connected, and live view "
                                    "possible now?).")));
        });
    }

    void StartStream()
    {
        // S is moved away below, and with Closed set a later Close returns without touching it.
        // The entry in Clients must go while Slot still leads to the server, since the destructor
        // will find the slot empty.
        Closed = true;  // the stream is the viewer's now
        Server().Clients.erase(this);
        auto client = std::make_shared<CMjpegClient<Stream>>(std::move(S), std::move(Slot));
        client->Start(Version);
    }

    void StartEvents()
    {
        // Checked before anything is moved, so an ordinary GET still gets its answer on this
        // connection.
        if (!websocket::is_upgrade(Request))
            return Write(CApiReply::Error(400, QStringLiteral("The events come through a WebSocket.")));
        Closed = true;
        Server().Clients.erase(this);
        auto client = std::make_shared<CEventSocket<Stream>>(std::move(S), std::move(Slot), std::move(Request));
        client->Accept();
    }

    void Write(const CApiReply& reply)
    {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->body() = reply.Body;
        Send(response, reply, kWriteTimeout);
    }

    template <typename Body>
    void Send(const std::shared_ptr<http::response<Body>>& response, const CApiReply& reply,
              std::chrono::seconds timeout)
    {
        // A reply from the station or a worker can arrive after the connection was closed.
        if (Closed)
            return;
        response->result(unsigned(reply.Status));
        response->version(Version);
        response->set(http::field::server, "Shutterlane");
        response->set(http::field::content_type, reply.ContentType);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("X-Frame-Options", "DENY");
        // insert adds a line where set would replace one, so a reply can carry the same header
        // name more than once.
        for (const auto& [name, value] : reply.Headers)
            response->insert(name, value);
        response->keep_alive(KeepAlive);
        response->prepare_payload();
        beast::get_lowest_layer(S).expires_after(timeout);
        // async_write keeps only a reference to the message, so the handler holds the response and
        // with it the body or the open file.
        http::async_write(S, *response, [self = this->shared_from_this(), response](beast::error_code ec, size_t) {
            if (ec)
                return self->Close();
            if (!self->KeepAlive)
                return self->Linger();
            self->ReadRequest(false);
        });
    }

    // After a last answer: no more sending, and what the client still sends
    // is read away for a moment, so that closing does not reset the
    // connection before the client has read the answer.
    void Linger()
    {
        beast::error_code ignored;
        beast::get_lowest_layer(S).socket().shutdown(tcp::socket::shutdown_send, ignored);
        // One deadline for all the draining: DrainSome does not renew it, so a client that keeps
        // sending is cut off after 2 seconds.
        beast::get_lowest_layer(S).expires_after(std::chrono::seconds(2));
        DrainSome();
    }

    void DrainSome()
    {
        // Reads beneath the TLS layer, since bytes that are thrown away need no decryption.
        beast::get_lowest_layer(S).async_read_some(
            asio::buffer(Drain), [self = this->shared_from_this()](beast::error_code ec, size_t) {
                if (ec)
                    return self->Close();
                self->DrainSome();
            });
    }

    Stream S;
    CConnectionSlot Slot;
    asio::steady_timer Delay;
    beast::flat_buffer Buffer;
    std::optional<http::request_parser<http::string_body>> Parser;
    http::request<http::string_body> Request;
    std::string Host;
    std::string RangeHeader;
    std::array<char, 4096> Drain{};
    unsigned Version = 11;
    bool KeepAlive = true;
    bool Closed = false;
};

// ---------------------------------------------------------------------------
// Accepting

void CServerState::Accept()
{
    // The captured reference keeps the state alive while an accept is pending. Closing the
    // acceptor in Stop ends the chain.
    Acceptor.async_accept(Io, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (self->Stopping || !self->Acceptor.is_open())
            return;
        if (!ec) {
            beast::error_code peerError;
            const auto endpoint = socket.remote_endpoint(peerError);
            // A peer that has already gone has no address; such connections share the limits of
            // "?".
            const std::string peer = peerError ? std::string("?") : endpoint.address().to_string();
            if (!self->Limiter.OpenConnection(peer)) {
                socket.close(peerError);
            } else {
                // From here on the slot gives the place back, whatever becomes of the connection.
                CConnectionSlot slot(self, peer);
                if (self->TlsContext) {
                    auto connection = std::make_shared<CHttpConnection<TlsStream>>(std::move(slot), std::move(socket),
                                                                                   *self->TlsContext);
                    connection->Start();
                } else {
                    auto connection = std::make_shared<CHttpConnection<PlainStream>>(std::move(slot), std::move(socket));
                    connection->Start();
                }
            }
        }
        // Reached after a failed accept or a refused peer too, so neither ends the listening.
        self->Accept();
    });
}

// ---------------------------------------------------------------------------
// The server

CRemoteServer::CRemoteServer(IRemoteStation& station, QObject& context, CLiveViewFeed& feed,
                             std::function<void(int)> viewersChanged)
    : Station(station), Context(context), Feed(feed), ViewersChanged(std::move(viewersChanged))
{
}

CRemoteServer::~CRemoteServer()
{
    Stop();
}

// Builds everything in locals and fills the members after the last step that can fail, so a false
// return leaves the server stopped. A running server is stopped first, even if the new options are
// then refused.
bool CRemoteServer::Start(const COptions& options, const CRemoteTokens& tokens, QString& error)
{
    Stop();
    if (!tokens.IsValid()) {
        error = QStringLiteral("The remote has no valid tokens.");
        return false;
    }
    if (options.CertificateFile.isEmpty() != options.KeyFile.isEmpty()) {
        error = QStringLiteral("TLS needs both a certificate file and its key file.");
        return false;
    }
    auto io = std::make_unique<asio::io_context>(1);
    auto state = std::make_shared<CServerState>(*io);
    state->Options = options;
    state->Tokens = tokens;
    state->Limiter = CRemoteLimiter(options.Limits);
    state->Station = &Station;
    state->Context = &Context;
    auto workers = std::make_unique<asio::thread_pool>(1);
    state->Workers = workers.get();
    state->ViewersChanged = ViewersChanged;

    if (!options.CertificateFile.isEmpty()) {
        try {
            asio::ssl::context tls(asio::ssl::context::tls_server);
            // Leaves TLS 1.2 and newer.
            tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
            tls.use_certificate_chain_file(QFile::encodeName(options.CertificateFile).toStdString());
            tls.use_private_key_file(QFile::encodeName(options.KeyFile).toStdString(), asio::ssl::context::pem);
            state->TlsContext.emplace(std::move(tls));
        } catch (const std::exception& failure) {
            error = QStringLiteral("The certificate %1 or its key %2 cannot be used: %3")
                        .arg(options.CertificateFile, options.KeyFile, QString::fromLocal8Bit(failure.what()));
            return false;
        }
    }

    // Each step below runs only if those before it succeeded, so ec keeps the first error for the
    // message.
    beast::error_code ec;
    const std::string address = options.Listen.Address.toString().toStdString();
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), options.Listen.Port);
    if (!ec)
        state->Acceptor.open(endpoint.protocol(), ec);
    // Has to be set before bind. On the IPv6 wildcard address it lets IPv4 clients connect as
    // well.
    if (!ec && endpoint.address().is_v6())
        state->Acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec)
        state->Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        state->Acceptor.bind(endpoint, ec);
    if (!ec)
        state->Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = QStringLiteral("The remote cannot listen on %1: %2")
                    .arg(options.Listen.Text(), QString::fromLocal8Bit(ec.message().c_str()));
        return false;
    }
    // Read back from the socket, because with a configured port of 0 the system chooses one, and
    // the host check needs the real port.
    state->Port = state->Acceptor.local_endpoint().port();
    state->Hosts = CHostCheck(options.Listen, state->Port, state->IsTls());
    BoundPort = state->Port;
    Tls = state->IsTls();
    Page();

    std::weak_ptr<CServerState> weak = state;
    // Whatever thread the feed calls on, the frame is posted to the server's own. The listener
    // holds the state weakly, so it does not prolong its life.
    FeedListener = Feed.AddListener([weak](const std::shared_ptr<const CJpegFrame>& frame) {
        if (auto held = weak.lock())
            asio::post(held->Io, [held, frame] { held->OnFrame(frame); });
    });
    // Comes before the thread starts, because run() returns at once on a context that has no work.
    state->Accept();
    IoContext = std::move(io);
    Workers = std::move(workers);
    State = state;
    Thread = std::thread([io = IoContext.get()] { io->run(); });
    App().Log.Write("CRemoteServer::Start() listening on %s%s", options.Listen.Text().toLocal8Bit().constData(),
                    Tls ? " (TLS)" : "");
    return true;
}

// Blocks the caller until the server's thread and the workers are done. It does nothing when the
// server is not running, so Start and the destructor can call it in any state.
void CRemoteServer::Stop()
{
    if (!Thread.joinable())
        return;
    Feed.RemoveListener(FeedListener);
    FeedListener = 0;
    std::shared_ptr<CServerState> state = State;
    asio::post(*IoContext, [state] {
        state->Stopping = true;
        beast::error_code ignored;
        state->Acceptor.close(ignored);
        // Dropped without being called, as their connections are closed on the next line.
        state->SnapshotWaiters.clear();
        state->CloseClients(false);
    });
    // Every connection ends with its socket; a thread still busy after a
    // while is stopped.
    const auto deadline = SteadyClock::now() + kStopWait;
    // stopped() turns true once run() has returned for lack of pending handlers, so the loop ends
    // early when all connections have unwound.
    while (!IoContext->stopped() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    IoContext->stop();
    Thread.join();
    // Work still running posts its reply to the stopped context, which drops it.
    Workers->join();
    Workers.reset();
    // With State empty, SetTokens and PublishEvent do nothing until the next Start.
    State.reset();
    state.reset();
    // Handlers never run hold the last references of their connections.
    IoContext.reset();
    App().Log.Write("CRemoteServer::Stop()");
}

void CRemoteServer::SetTokens(const CRemoteTokens& tokens)
{
    if (!State)
        return;
    // Posted, so it runs between handlers and a request is judged by the old tokens or the new,
    // not by a mixture. Streams and event sockets were checked just once, when they opened, so
    // they are closed and must come back with a new token.
    asio::post(*IoContext, [state = State, tokens] {
        state->Tokens = tokens;
        state->CloseClients(true);
    });
}

void CRemoteServer::PublishEvent(const QByteArray& json)
{
    if (!State)
        return;
    // The text is converted once and shared by the queues of all sockets.
    auto text = std::make_shared<const std::string>(json.toStdString());
    asio::post(*IoContext, [state = State, text] {
        for (const auto& client : CServerState::Alive(state->EventClients))
            client->Send(text);
    });
}
