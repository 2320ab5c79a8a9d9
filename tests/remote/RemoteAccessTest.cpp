// The remote's checks without the network: addresses, Host and Origin, the
// token of a request, paths, routes and bodies, the token file, the limits.
#include "RemoteAccess.h"
#include "RemoteApi.h"
#include "RemoteTokens.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

TEST(RemoteAddressTest, OnlyAddressLiteralsWithAPort)
{
    struct Case { const char* text; bool ok; const char* shown; bool wildcard; } cases[] = {
        {"127.0.0.1:8765", true, "127.0.0.1:8765", false},
        {"localhost:80", true, "127.0.0.1:80", false},
        {"[::1]:9000", true, "[::1]:9000", false},
        {"0.0.0.0:8765", true, "0.0.0.0:8765", true},
        {"192.168.1.20:0", true, "192.168.1.20:0", false},
        {"127.0.0.1", false, "", false},
        {"8765", false, "", false},
        {"127.0.0.1:65536", false, "", false},
        {"example.com:80", false, "", false},
        {"[fe80::1%eth0]:80", false, "", false},
        {"127.0.0.1:-1", false, "", false},
    };
    for (const Case& c : cases) {
        CListenAddress address;
        QString error;
        EXPECT_EQ(ParseListenAddress(c.text, address, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.Text(), c.shown);
            EXPECT_EQ(address.IsWildcard(), c.wildcard) << c.text;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

TEST(RemoteAddressTest, HostAndOriginMustNameTheAddressServed)
{
    CListenAddress loopback;
    QString error;
    ASSERT_TRUE(ParseListenAddress("127.0.0.1:8765", loopback, error));
    const CHostCheck check(loopback, 8765, false);
    struct Case { const char* host; bool allowed; } hosts[] = {
        {"127.0.0.1:8765", true},   {"localhost:8765", true}, {"LOCALHOST:8765", true}, {"[::1]:8765", true},
        {"127.0.0.1", false},       {"127.0.0.1:8766", false}, {"evil.example:8765", false},
        {"attacker.example", false}, {"", false},            {"127.0.0.1:8765.evil", false},
    };
    for (const Case& c : hosts)
        EXPECT_EQ(check.AllowsHost(c.host), c.allowed) << c.host;
    EXPECT_TRUE(check.AllowsOrigin("http://127.0.0.1:8765"));
    EXPECT_TRUE(check.AllowsOrigin("http://localhost:8765"));
    EXPECT_FALSE(check.AllowsOrigin("https://127.0.0.1:8765"));
    EXPECT_FALSE(check.AllowsOrigin("http://127.0.0.1:9999"));
    EXPECT_FALSE(check.AllowsOrigin("http://evil.example"));
    EXPECT_FALSE(check.AllowsOrigin("null"));

    // The scheme's own port may be left out; another address is another name.
    CListenAddress lan;
    ASSERT_TRUE(ParseListenAddress("192.168.7.9:443", lan, error));
    const CHostCheck tls(lan, 443, true);
    EXPECT_TRUE(tls.AllowsHost("192.168.7.9"));
    EXPECT_TRUE(tls.AllowsHost("192.168.7.9:443"));
    EXPECT_FALSE(tls.AllowsHost("localhost:443"));
    EXPECT_TRUE(tls.AllowsOrigin("https://192.168.7.9"));
    EXPECT_FALSE(tls.AllowsOrigin("http://192.168.7.9"));
}

TEST(RemoteTokenTest, CredentialsOfARequest)
{
    const CRemoteTokens tokens{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
    const std::string cookie = TokenCookieName(8765) + "=0123456789abcdef0123456789abcdef";
    struct Case { std::string authorization, cookie, view; EAuthResult result; } cases[] = {
        {"", "", "", EAuthResult::Missing},
        {"Bearer 0123456789abcdef0123456789abcdef", "", "", EAuthResult::Full},
        {"bearer 0123456789abcdef0123456789abcdef", "", "", EAuthResult::Full},
        {"Bearer 0123456789abcdef0123456789abcdee", "", "", EAuthResult::Wrong},
        {"Bearer 0123456789abcdef0123456789abcdef0", "", "", EAuthResult::Wrong},
        {"Basic MDEyMw==", "", "", EAuthResult::Wrong},
        {"", "a=b; " + cookie + "; c=d", "", EAuthResult::Full},
        // Another station's cookie on this machine is no token of ours.
        {"", TokenCookieName(8766) + "=0123456789abcdef0123456789abcdef", "", EAuthResult::Missing},
        {"", cookie + "x", "", EAuthResult::Wrong},
        {"", "", "fedcba9876543210fedcba9876543210", EAuthResult::View},
        // The access token is not the view token, nor the other way round.
        {"", "", "0123456789abcdef0123456789abcdef", EAuthResult::Wrong},
        {"Bearer fedcba9876543210fedcba9876543210", "", "", EAuthResult::Wrong},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Authenticate(c.authorization, c.cookie, c.view, 8765, tokens), c.result)
            << c.authorization << " | " << c.cookie << " | " << c.view;

    EXPECT_EQ(QueryValue("a=1&view=ab%63d&x", "view"), "abcd");
    EXPECT_EQ(QueryValue("views=1", "view"), "");
    EXPECT_TRUE(SameToken("abc", "abc"));
    EXPECT_FALSE(SameToken("abd", "abc"));
    EXPECT_FALSE(SameToken("ab", "abc"));
    EXPECT_FALSE(SameToken("", ""));

    const std::string set = TokenCookie(8765, tokens.Access, false);
    EXPECT_NE(set.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(set.find("Secure"), std::string::npos);
    EXPECT_NE(TokenCookie(8765, tokens.Access, true).find("; Secure"), std::string::npos);
}

TEST(RemoteTokenTest, TheTokenFileIsMadeOnceAndKeptPrivate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config/shutterlane/remote-token");
    CRemoteTokenStore store(path);
    CRemoteTokens first, again;
    QString error;
    ASSERT_TRUE(store.Load(first, error)) << qPrintable(error);
    EXPECT_TRUE(first.IsValid());
    EXPECT_EQ(first.Access.size(), 32);  // 128 bits in hexadecimal
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath("config/shutterlane")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(store.Load(again, error));
    EXPECT_EQ(again.Access, first.Access);
    EXPECT_EQ(again.View, first.View);

    // Widened by hand: the same tokens, the file private again.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(store.Load(again, error));
    EXPECT_EQ(again.Access, first.Access);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CRemoteTokens renewed;
    ASSERT_TRUE(store.Renew(renewed, error));
    EXPECT_NE(renewed.Access, first.Access);
    EXPECT_NE(renewed.View, first.View);
    ASSERT_TRUE(store.Load(again, error));
    EXPECT_EQ(again.Access, renewed.Access);

    // Damaged: new tokens. Another user's file, or a link: refused.
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("access=short\n");
    damaged.close();
    ASSERT_TRUE(store.Load(again, error));
    EXPECT_TRUE(again.IsValid());
    EXPECT_NE(again.Access, renewed.Access);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
        EXPECT_FALSE(store.Load(again, error));
        EXPECT_TRUE(error.contains("another user")) << qPrintable(error);
    }
    const QString link = dir.filePath("link-token");
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(CRemoteTokenStore(link).Load(again, error));
}

TEST(RemoteApiTest, PathsThatAreNoRoutes)
{
    struct Case { const char* path; bool ok; size_t segments; } cases[] = {
        {"/", true, 0},
        {"/api/v1/status", true, 3},
        {"/api/v1/settings/iso", true, 4},
        {"/api/v1/settings/white%20balance", true, 4},
        {"/api/v1/../../etc/passwd", false, 0},
        {"/api/v1/%2e%2e/x", false, 0},
        {"/api/v1/./status", false, 0},
        {"//etc/passwd", false, 0},
        {"/api/v1/status/", false, 0},
        {"/api/v1/a%2Fb", false, 0},
        {"/api/v1/a%5cb", false, 0},
        {"/api/v1/a%00b", false, 0},
        {"/api/v1/a%zz", false, 0},
        {"/api/v1/a%2", false, 0},
        {"api/v1/status", false, 0},
        {"http://127.0.0.1/api/v1/status", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> segments;
        EXPECT_EQ(SplitPath(c.path, segments), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(segments.size(), c.segments) << c.path;
        }
    }
}

TEST(RemoteApiTest, RoutesMethodsRolesAndBodies)
{
    using K = CRoute::EKind;
    const ERemoteRole full = ERemoteRole::Full, view = ERemoteRole::View;
    struct Case { const char* method; const char* path; ERemoteRole role; const char* body; K kind; int status; }
    cases[] = {
        {"GET", "/", full, "", K::Page, 0},
        {"GET", "/", view, "", K::Reply, 403},
        {"POST", "/", full, "", K::Reply, 405},
        {"GET", "/api/v1/status", view, "", K::Command, 0},
        {"POST", "/api/v1/status", full, "", K::Reply, 405},
        {"GET", "/api/v1/liveview.mjpg", view, "", K::LiveViewStream, 0},
        {"GET", "/api/v1/liveview.jpg", view, "", K::LiveViewFrame, 0},
        {"GET", "/api/v1/review", view, "", K::Command, 0},
        {"GET", "/api/v1/review.jpg", view, "", K::Command, 0},
        {"GET", "/api/v1/events", full, "", K::Events, 0},
        {"GET", "/api/v1/events", view, "", K::Reply, 403},
        {"GET", "/api/v1/settings", view, "", K::Reply, 403},
        {"POST", "/api/v1/capture", view, "", K::Reply, 403},
        {"DELETE", "/api/v1/series", view, "", K::Reply, 403},
        {"POST", "/api/v1/capture", full, "", K::Command, 0},
        {"POST", "/api/v1/capture", full, R"({"autofocus": true})", K::Command, 0},
        {"POST", "/api/v1/capture", full, R"({"autofocus": "yes"})", K::Reply, 400},
        {"GET", "/api/v1/capture", full, "", K::Reply, 405},
        {"PUT", "/api/v1/settings/iso", full, R"({"value": "800"})", K::Command, 0},
        {"PUT", "/api/v1/settings/iso", full, R"({"value": 800})", K::Command, 0},
        {"PUT", "/api/v1/settings/iso", full, R"({"other": 1})", K::Reply, 400},
        {"PUT", "/api/v1/settings/iso", full, R"({"value": [1]})", K::Reply, 400},
        {"PUT", "/api/v1/settings/iso", full, R"({"value": "800")", K::Reply, 400},
        {"PUT", "/api/v1/settings/iso", full, R"([1, 2])", K::Reply, 400},
        {"POST", "/api/v1/focus", full, R"({"direction": "near"})", K::Command, 0},
        {"POST", "/api/v1/focus", full, R"({"direction": "up"})", K::Reply, 400},
        {"POST", "/api/v1/series", full, R"({"count": 3, "interval": 2})", K::Command, 0},
        {"POST", "/api/v1/series", full, R"({"count": 3, "start": "later"})", K::Reply, 400},
        {"POST", "/api/v1/series", full, R"({"count": 3, "start": "at", "at": 5})", K::Reply, 400},
        {"POST", "/api/v1/series", full, R"({"count": {}})", K::Reply, 400},
        {"PATCH", "/api/v1/series", full, "", K::Reply, 405},
        {"GET", "/api/v1/nothing", full, "", K::Reply, 404},
        {"GET", "/api/v2/status", full, "", K::Reply, 404},
        {"GET", "/etc/passwd", full, "", K::Reply, 404},
        {"GET", "/api/v1/settings/iso/x", full, "", K::Reply, 404},
        {"GET", "/api/v1/../../etc/passwd", full, "", K::Reply, 400},
        // Files by their journal id only, and with the access token only.
        {"GET", "/api/v1/files", full, "", K::Command, 0},
        {"GET", "/api/v1/files/12", full, "", K::Command, 0},
        {"GET", "/api/v1/files/12/preview.jpg", full, "", K::Command, 0},
        {"GET", "/api/v1/files", view, "", K::Reply, 403},
        {"GET", "/api/v1/files/12", view, "", K::Reply, 403},
        {"DELETE", "/api/v1/files/12", full, "", K::Reply, 405},
        {"GET", "/api/v1/files/0", full, "", K::Reply, 404},
        {"GET", "/api/v1/files/-1", full, "", K::Reply, 404},
        {"GET", "/api/v1/files/img-0001.nef", full, "", K::Reply, 404},
        {"GET", "/api/v1/files/%2Fetc%2Fpasswd", full, "", K::Reply, 400},
        {"GET", "/api/v1/files/..%2F..%2Fetc", full, "", K::Reply, 400},
        {"GET", "/api/v1/files/%2E%2E", full, "", K::Reply, 400},
        {"GET", "/api/v1/files/1234567890123456789", full, "", K::Reply, 404},
        {"GET", "/api/v1/files/12/other.jpg", full, "", K::Reply, 404},
        {"GET", "/api/v1/files/12/preview.jpg/x", full, "", K::Reply, 404},
    };
    for (const Case& c : cases) {
        CApiRequest request;
        request.Method = c.method;
        request.Path = c.path;
        request.Role = c.role;
        request.Body = c.body;
        request.ContentType = "application/json";
        const CRoute route = MatchRoute(request);
        EXPECT_EQ(route.Kind, c.kind) << c.method << " " << c.path << " " << c.body;
        if (c.status != 0) {
            EXPECT_EQ(route.Reply.Status, c.status) << c.method << " " << c.path << " " << c.body << " -> "
                                                    << route.Reply.Body;
        }
    }

    // A body that is not JSON by its type is refused unread; one too large too.
    CApiRequest typed{"PUT", "/api/v1/settings/iso", "", "text/plain", R"({"value": "800"})", full};
    EXPECT_EQ(MatchRoute(typed).Reply.Status, 415);
    CApiRequest large{"POST", "/api/v1/capture", "", "application/json", std::string(kMaxRequestBodyBytes + 1, ' '), full};
    EXPECT_EQ(MatchRoute(large).Reply.Status, 413);

    // A listing's length.
    for (const auto& [query, limit] : std::vector<std::pair<std::string, int>>{
             {"", 100}, {"limit=5", 5}, {"limit=1000", 1000}, {"limit=0", -1}, {"limit=1001", -1},
             {"limit=99999999999999999999", -1}, {"limit=-3", -1}, {"limit=x", -1}}) {
        const CRoute route = MatchRoute(CApiRequest{"GET", "/api/v1/files", query, "", "", full});
        if (limit < 0) {
            EXPECT_EQ(route.Reply.Status, 400) << query;
        } else {
            ASSERT_EQ(route.Kind, K::Command) << query;
            EXPECT_EQ(route.Command.Limit, limit) << query;
        }
    }
    const CRoute bytes = MatchRoute(CApiRequest{"GET", "/api/v1/files/42/preview.jpg", "", "", "", full});
    EXPECT_EQ(bytes.Command.Kind, CApiCommand::EKind::FilePreview);
    EXPECT_EQ(bytes.Command.Id, 42);
}

TEST(RemoteApiTest, ByteRangesOfAFile)
{
    using R = ERangeAnswer;
    struct Case { const char* header; int64_t size; R answer; int64_t first, last; } cases[] = {
        {"", 1000, R::Whole, 0, 0},
        {"bytes=0-99", 1000, R::Part, 0, 99},
        {"Bytes=0-99", 1000, R::Part, 0, 99},
        {" bytes=10-10 ", 1000, R::Part, 10, 10},
        {"bytes=900-", 1000, R::Part, 900, 999},
        {"bytes=900-5000", 1000, R::Part, 900, 999},
        {"bytes=-100", 1000, R::Part, 900, 999},
        {"bytes=-5000", 1000, R::Part, 0, 999},
        {"bytes=999-999", 1000, R::Part, 999, 999},
        {"bytes=1000-", 1000, R::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, R::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, R::Unsatisfiable, 0, 0},
        {"bytes=-1", 0, R::Unsatisfiable, 0, 0},
        // What is not one well-formed range of bytes is ignored: the whole file.
        {"bytes=5-1", 1000, R::Whole, 0, 0},
        {"bytes=0-1,5-9", 1000, R::Whole, 0, 0},
        {"bytes=-", 1000, R::Whole, 0, 0},
        {"bytes=a-b", 1000, R::Whole, 0, 0},
        {"bytes=+1-2", 1000, R::Whole, 0, 0},
        {"bytes= 1-2", 1000, R::Whole, 0, 0},
        {"bytes=99999999999999999999-", 1000, R::Whole, 0, 0},
        {"items=0-1", 1000, R::Whole, 0, 0},
        {"bytes=", 1000, R::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t first = 0, last = 0;
        EXPECT_EQ(ReadByteRange(c.header, c.size, first, last), c.answer) << c.header;
        if (c.answer == R::Part) {
            EXPECT_EQ(first, c.first) << c.header;
            EXPECT_EQ(last, c.last) << c.header;
        }
    }
}

TEST(RemoteApiTest, SeriesBodiesAreReadAsTheFormsFields)
{
    struct Case { const char* body; const char* count; const char* interval; ESeriesStart start; const char* delay; }
    cases[] = {
        {R"({"count": 3})", "3", "60", ESeriesStart::Immediately, "5"},
        {R"({"count": "3", "interval": 2.5})", "3", "2.5", ESeriesStart::Immediately, "5"},
        {R"({"count": 1e3, "start": "delay", "delay": 10})", "1000", "60", ESeriesStart::AfterDelay, "10"},
        {R"({"count": -4, "start": "at", "at": "2030-01-02 03:04:05"})", "-4", "60", ESeriesStart::AtTime, "5"},
    };
    for (const Case& c : cases) {
        CSeriesFields fields;
        QString error;
        ASSERT_TRUE(ReadSeriesBody(QJsonDocument::fromJson(c.body).object(), fields, error)) << c.body;
        EXPECT_EQ(fields.ImageCount, c.count) << c.body;
        EXPECT_EQ(fields.Interval, c.interval) << c.body;
        EXPECT_EQ(fields.Start, c.start) << c.body;
        EXPECT_EQ(fields.StartDelay, c.delay) << c.body;
    }
    CSeriesFields at;
    QString error;
    ASSERT_TRUE(ReadSeriesBody(QJsonDocument::fromJson(R"({"start": "at", "at": "2030-01-02T03:04:05"})").object(),
                               at, error));
    EXPECT_EQ(at.StartDate, QDate(2030, 1, 2));
    EXPECT_EQ(at.StartTime, QTime(3, 4, 5));
}

TEST(RemoteLimiterTest, RequestsFailuresAndConnectionsPerPeer)
{
    CRemoteLimiter::CLimits limits;
    limits.RequestsPerSecond = 2;
    limits.Burst = 3;
    limits.FreeFailures = 2;
    limits.FailureDelayStep = std::chrono::milliseconds(100);
    limits.MaxFailureDelay = std::chrono::milliseconds(250);
    limits.FailureMemory = std::chrono::seconds(60);
    limits.MaxConnectionsPerPeer = 2;
    limits.MaxConnections = 3;
    CRemoteLimiter limiter(limits);
    const auto t0 = CRemoteLimiter::Clock::now();
    using std::chrono::milliseconds;

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.TakeRequest("a", t0));
    EXPECT_FALSE(limiter.TakeRequest("a", t0));
    EXPECT_TRUE(limiter.TakeRequest("b", t0));  // another peer has its own
    EXPECT_TRUE(limiter.TakeRequest("a", t0 + milliseconds(500)));
    EXPECT_FALSE(limiter.TakeRequest("a", t0 + milliseconds(500)));

    const milliseconds delays[] = {limiter.NoteFailure("a", t0), limiter.NoteFailure("a", t0),
                                   limiter.NoteFailure("a", t0), limiter.NoteFailure("a", t0),
                                   limiter.NoteFailure("a", t0)};
    EXPECT_EQ(delays[0].count(), 0);
    EXPECT_EQ(delays[1].count(), 0);
    EXPECT_EQ(delays[2].count(), 100);
    EXPECT_EQ(delays[3].count(), 200);
    EXPECT_EQ(delays[4].count(), 250);
    EXPECT_EQ(limiter.NoteFailure("b", t0).count(), 0);
    // Failures are forgotten after a while.
    EXPECT_EQ(limiter.NoteFailure("a", t0 + std::chrono::seconds(61)).count(), 0);

    EXPECT_TRUE(limiter.OpenConnection("a"));
    EXPECT_TRUE(limiter.OpenConnection("a"));
    EXPECT_FALSE(limiter.OpenConnection("a"));
    EXPECT_TRUE(limiter.OpenConnection("b"));
    EXPECT_FALSE(limiter.OpenConnection("c"));  // all of them
    limiter.CloseConnection("a");
    EXPECT_TRUE(limiter.OpenConnection("c"));
}

} // namespace
