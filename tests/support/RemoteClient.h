#pragma once
// A plain client of the remote for tests and benchmarks, over Boost.Beast:
// one HTTP request and its answer, raw bytes for requests no HTTP library
// would send, a WebSocket, and a reader of the multipart live view stream.
// All calls block: with the station on the test's thread, run them on
// another thread (OffThread) while the test's thread handles events.
// Beast is compiled once, in RemoteClient.cpp: its templates cost minutes
// of compiling in every test that would include them.

#include "TestSupport.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace remote_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct CAnswer
{
    int Status = 0;
    std::string Body;
    // Header names in lower case; Set-Cookie may come more than once: joined by "\n".
    std::map<std::string, std::string> Headers;
    std::string Error;

    std::string Header(const std::string& name) const
    {
        const auto found = Headers.find(name);
        return found == Headers.end() ? std::string() : found->second;
    }
};

inline std::string HostOf(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// One request; Host is 127.0.0.1:port unless the headers give one.
CAnswer Request(uint16_t port, const std::string& method, const std::string& target, const Headers& headers = {},
                const std::string& body = {}, bool tls = false);

inline Headers Bearer(const QByteArray& token)
{
    return {{"Authorization", "Bearer " + token.toStdString()}};
}

// Sends bytes as they are and returns the answer that comes back: its head
// and as much body as it announces (or what came until the server closed or
// timeoutMs passed).
std::string Raw(uint16_t port, const std::string& bytes, int timeoutMs = 10000);

inline int RawStatus(const std::string& response)
{
    if (response.size() < 12 || (response.compare(0, 9, "HTTP/1.1 ") != 0 && response.compare(0, 9, "HTTP/1.0 ") != 0))
        return 0;
    return std::atoi(response.substr(9, 3).c_str());
}

// The status of a WebSocket handshake to /api/v1/events sent as it stands:
// 101 when the server upgrades, its refusal otherwise.
int UpgradeStatus(uint16_t port, const Headers& headers);

// A WebSocket to /api/v1/events.
class CEventsClient
{
public:
    CEventsClient();
    ~CEventsClient();

    // The handshake's status: 101 when open, the refusal's status otherwise.
    int Open(uint16_t port, const Headers& headers);
    // The next message, or nothing when the socket ended or timeoutMs passed.
    std::optional<std::string> Next(int timeoutMs);
    // The first message holding text, reading at most timeoutMs in all.
    std::optional<std::string> NextWith(const std::string& text, int timeoutMs);

private:
    struct CImpl;
    std::unique_ptr<CImpl> Impl;
};

// Reads the live view's multipart stream part by part.
class CStreamReader
{
public:
    struct CPart
    {
        std::string Jpeg;
        std::string Timestamp;  // the X-Timestamp header
    };

    CStreamReader();
    ~CStreamReader();

    // Sends the request and reads the answer's head; its status.
    int Open(uint16_t port, const std::string& target, const Headers& headers = {});
    // The next part, or nothing when the stream ended or timeoutMs passed.
    std::optional<CPart> Next(int timeoutMs);
    const std::string& ResponseHead() const;
    void Close();

private:
    struct CImpl;
    std::unique_ptr<CImpl> Impl;
};

// Runs a blocking call on a thread of its own while this thread handles its
// events (the station answers on this thread).
template <typename Call> auto OffThread(Call call, int timeoutMs = 60000)
{
    auto result = std::async(std::launch::async, std::move(call));
    RunEventsUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs);
    return result.get();
}

} // namespace remote_test
