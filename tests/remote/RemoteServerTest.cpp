// The remote on loopback with a real capture session on the simulated
// camera: every request through real sockets, the station on this thread,
// the server on its own. The security table first, then the commands, the
// events, the live view stream (with video tools), new tokens, the limits
// and TLS.
#include "RemoteClient.h"
#include "HeldSimCamera.h"
#include "RemoteService.h"
#include "TestSupport.h"
#include "base/AppContext.h"
#include "base/Startup.h"
#include "capture/CaptureSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace remote_test;

namespace {

QJsonObject JsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class RemoteTest : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    QString Shots;
    CHeldSimCamera Sim;
    std::unique_ptr<CCaptureSession> Session;
    std::unique_ptr<CRemoteService> Service;
    CRemoteTokens Tokens;
    uint16_t Port = 0;

    void SetUp() override
    {
        Shots = Dir.filePath("shots");
        ASSERT_TRUE(QDir().mkpath(Shots));
        CAppSettings& s = App().Settings;
        s.SetImageFolder(Shots);
        s.SetImagePrefix("img-");
        s.LastModelIndex = 0;
        s.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
        s.WriteIPTCBibble4 = s.WriteIPTCXmp = s.WriteIPTCXmpNoExt = 0;
        s.TriggerCOMPort = 0;
        s.DurationTriggerCOMPort = 1000;
        s.SetHookScript(QString());
        // Each test its own journal: the files routes read it.
        s.SetJournalFile(Dir.filePath("journal.sqlite"));
        ASSERT_TRUE(Sim.Load()) << Sim.Error;
        Sim("CaptureDelayMs", "5");
        Sim("BatteryDrainSeconds", "0");
        Sim("LiveViewFps", "60");
        Session = std::make_unique<CCaptureSession>();
        Session->Open();
        ASSERT_EQ(Session->Connect(), 0u);
        // The remote's viewers take the camera's JPEG; nothing is decoded.
        Session->LiveView.DecodeFrames = false;
    }

    void TearDown() override
    {
        Service.reset();
        if (Session)
            Session->Close();
        Session.reset();
        Sim.Release();
    }

    // Limits out of the way, unless a test is about them.
    static CRemoteLimiter::CLimits Generous()
    {
        CRemoteLimiter::CLimits limits;
        limits.RequestsPerSecond = 100000;
        limits.Burst = 100000;
        limits.FreeFailures = 100000;
        return limits;
    }

    void StartRemote(const CRemoteLimiter::CLimits& limits = Generous(), const QString& certificate = {},
                     const QString& key = {})
    {
        Service = std::make_unique<CRemoteService>(*Session);
        CRemoteService::COptions options;
        options.Address = "127.0.0.1:0";
        options.TokenFile = Dir.filePath("remote-token");
        options.CertificateFile = certificate;
        options.KeyFile = key;
        options.Limits = limits;
        QString error;
        ASSERT_TRUE(Service->Start(options, error)) << qPrintable(error);
        Port = Service->Port();
        ASSERT_NE(Port, 0);
        ASSERT_TRUE(CRemoteTokenStore(options.TokenFile).Load(Tokens, error));
    }

    Headers Full() const { return Bearer(Tokens.Access); }
    std::string View() const { return "view=" + Tokens.View.toStdString(); }
    std::string Origin() const { return "http://" + HostOf(Port); }

    CAnswer Call(const std::string& method, const std::string& target, const Headers& headers = {},
                 const std::string& body = {})
    {
        Headers all = headers;
        if (!body.empty())
            all.emplace_back("Content-Type", "application/json");
        return OffThread([&] { return Request(Port, method, target, all, body); });
    }

    std::string RawCall(const std::string& bytes) { return OffThread([&] { return Raw(Port, bytes); }); }

    QStringList ShotFiles() const { return QDir(Shots).entryList(QDir::Files); }

    QString IsoNow()
    {
        CCameraSetting iso;
        Session->Settings.Read("iso", iso);
        return iso.Value;
    }

    // Nothing a refused request could have done was done.
    void ExpectUntouched()
    {
        EXPECT_EQ(Sim("ShotCount"), 0);
        EXPECT_EQ(IsoNow(), "100");
        EXPECT_TRUE(ShotFiles().isEmpty()) << qPrintable(ShotFiles().join(' '));
        EXPECT_FALSE(Session->Series.IsRunning());
        EXPECT_FALSE(Session->IsRecording());
        // No viewer was counted: live view stays off.
        RunEventsUntil([] { return false; }, CRemoteStation::kKeeperPeriodMs * 2);
        EXPECT_EQ(Session->LiveView.LiveViewRunning.load(), 0);
    }
};

struct CRouteCase
{
    const char* Method;
    const char* Target;
    const char* Body;
};

const CRouteCase kEveryRoute[] = {
    {"GET", "/", ""},
    {"GET", "/api/v1/status", ""},
    {"GET", "/api/v1/cameras", ""},
    {"GET", "/api/v1/settings", ""},
    {"GET", "/api/v1/settings/iso", ""},
    {"PUT", "/api/v1/settings/iso", R"({"value": "800"})"},
    {"POST", "/api/v1/capture", ""},
    {"POST", "/api/v1/autofocus", ""},
    {"POST", "/api/v1/focus", R"({"direction": "near"})"},
    {"POST", "/api/v1/series", R"({"count": 2, "interval": 1})"},
    {"DELETE", "/api/v1/series", ""},
    {"POST", "/api/v1/recording", ""},
    {"DELETE", "/api/v1/recording", ""},
    {"GET", "/api/v1/liveview.mjpg", ""},
    {"GET", "/api/v1/liveview.jpg", ""},
    {"GET", "/api/v1/review", ""},
    {"GET", "/api/v1/review.jpg", ""},
    {"GET", "/api/v1/events", ""},
    {"GET", "/api/v1/files", ""},
    {"GET", "/api/v1/files/1", ""},
    {"GET", "/api/v1/files/1/preview.jpg", ""},
    {"GET", "/api/v1/nothing", ""},
    {"GET", "/favicon.ico", ""},
};

TEST_F(RemoteTest, EveryRouteNeedsTheTokenOnEveryRequestLoopbackIncluded)
{
    StartRemote();
    const std::string wrong = "0123456789abcdef0123456789abcdef";
    const std::string cookieName = TokenCookieName(Port);
    struct Credential { const char* name; Headers headers; std::string query; } credentials[] = {
        {"none", {}, ""},
        {"wrong bearer", Bearer(QByteArray::fromStdString(wrong)), ""},
        {"view token as bearer", Bearer(Tokens.View), ""},
        {"wrong cookie", {{"Cookie", cookieName + "=" + wrong}}, ""},
        {"wrong link token", {}, "token=" + wrong},
        {"wrong view token", {}, "view=" + wrong},
        {"access token as view token", {}, "view=" + Tokens.Access.toStdString()},
    };
    for (const CRouteCase& route : kEveryRoute)
        for (const Credential& credential : credentials) {
            const std::string target =
                std::string(route.Target) + (credential.query.empty() ? "" : "?" + credential.query);
            const CAnswer answer = Call(route.Method, target, credential.headers, route.Body);
            EXPECT_EQ(answer.Status, 401) << route.Method << " " << target << " with " << credential.name << ": "
                                          << answer.Body << answer.Error;
            EXPECT_TRUE(answer.Header("access-control-allow-origin").empty());
        }
    ExpectUntouched();
}

TEST_F(RemoteTest, TheViewTokenOpensTheStatusTheLiveViewAndThePicturesOnly)
{
    StartRemote();
    const CAnswer status = Call("GET", "/api/v1/status?" + View());
    ASSERT_EQ(status.Status, 200) << status.Body;
    EXPECT_EQ(JsonOf(status.Body)["camera"].toObject()["name"].toString(), "Simulated D800");

    for (const CRouteCase& route : kEveryRoute) {
        const std::string target = route.Target;
        if (target == "/api/v1/status" || target == "/api/v1/liveview.mjpg" || target == "/api/v1/liveview.jpg" ||
            target == "/api/v1/review" || target == "/api/v1/review.jpg" || target == "/api/v1/nothing" ||
            target == "/favicon.ico")
            continue;
        const CAnswer answer = Call(route.Method, target + "?" + View(), {}, route.Body);
        EXPECT_EQ(answer.Status, 403) << route.Method << " " << target << ": " << answer.Body;
    }
    ExpectUntouched();

    // A frame: the snapshot is a viewer, so live view comes on for it.
    const CAnswer frame = Call("GET", "/api/v1/liveview.jpg?" + View());
    ASSERT_EQ(frame.Status, 200) << frame.Body;
    EXPECT_EQ(frame.Header("content-type"), "image/jpeg");
    ASSERT_GT(frame.Body.size(), 2u);
    EXPECT_EQ(uint8_t(frame.Body[0]), 0xFF);
    EXPECT_EQ(uint8_t(frame.Body[1]), 0xD8);
    EXPECT_EQ(Sim("ShotCount"), 0);
}

TEST_F(RemoteTest, ForeignHostsAndOriginsAreRefused)
{
    StartRemote();
    Headers foreignHost = Full();
    foreignHost.emplace_back("Host", "rebound.example:" + std::to_string(Port));
    EXPECT_EQ(Call("GET", "/api/v1/status", foreignHost).Status, 403);
    Headers otherPort = Full();
    otherPort.emplace_back("Host", HostOf(uint16_t(Port + 1)));
    EXPECT_EQ(Call("GET", "/api/v1/status", otherPort).Status, 403);
    const std::string noHost = RawCall("GET /api/v1/status HTTP/1.0\r\nAuthorization: Bearer " +
                                       Tokens.Access.toStdString() + "\r\n\r\n");
    EXPECT_EQ(RawStatus(noHost), 403) << noHost;

    Headers foreignOrigin = Full();
    foreignOrigin.emplace_back("Origin", "http://evil.example");
    EXPECT_EQ(Call("POST", "/api/v1/capture", foreignOrigin).Status, 403);
    Headers sameSiteOtherPort = Full();
    sameSiteOtherPort.emplace_back("Origin", "http://127.0.0.1:1");
    EXPECT_EQ(Call("POST", "/api/v1/capture", sameSiteOtherPort).Status, 403);
    ExpectUntouched();

    const Headers cookie{{"Cookie", TokenCookieName(Port) + "=" + Tokens.Access.toStdString()}};
    struct Case { const char* name; Headers headers; int status; } sockets[] = {
        {"foreign origin with the cookie", {cookie[0], {"Origin", "http://evil.example"}}, 403},
        {"page's origin with the cookie", {cookie[0], {"Origin", Origin()}}, 101},
        {"no origin (a tool) with the bearer", Full(), 101},
        {"page's origin without a token", {{"Origin", Origin()}}, 401},
        {"foreign host", {Full()[0], {"Host", "rebound.example:" + std::to_string(Port)}}, 403},
    };
    for (const Case& c : sockets)
        EXPECT_EQ(UpgradeStatus(Port, c.headers), c.status) << c.name;

    Headers ownOrigin = Full();
    ownOrigin.emplace_back("Origin", Origin());
    EXPECT_EQ(Call("POST", "/api/v1/capture", ownOrigin).Status, 202);
}

TEST_F(RemoteTest, RequestsThatAreNoRoutesGetClearErrorsAndTouchNothing)
{
    StartRemote();
    const QString canary = Dir.filePath("canary.txt");
    {
        QFile file(canary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret-canary-text");
    }
    const std::string auth = "Authorization: Bearer " + Tokens.Access.toStdString() + "\r\n";
    const std::string host = "Host: " + HostOf(Port) + "\r\n";
    const std::string relative = QDir(Dir.path()).relativeFilePath(canary).toStdString();
    struct Case { const char* name; std::string request; int status; } cases[] = {
        {"dot-dot path", "GET /api/v1/../../../../../../.." + canary.toStdString() + " HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"escaped dot-dot", "GET /api/v1/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"escaped slash", "GET /api/v1/settings/..%2f..%2f" + relative + " HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"double slash", "GET //etc/passwd HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"absolute path", "GET " + canary.toStdString() + " HTTP/1.1\r\n" + host + auth + "\r\n", 404},
        {"absolute form", "GET http://" + HostOf(Port) + "/api/v1/status HTTP/1.1\r\n" + host + auth + "\r\n", 400},
        {"unknown route", "GET /api/v1/files.tar HTTP/1.1\r\n" + host + auth + "\r\n", 404},
        {"unknown method", "BREW /api/v1/status HTTP/1.1\r\n" + host + auth + "\r\n", 405},
        {"body beyond the limit", "POST /api/v1/capture HTTP/1.1\r\n" + host + auth +
                                      "Content-Type: application/json\r\nContent-Length: 10485760\r\n\r\n{", 413},
        {"header beyond the limit", "GET /api/v1/status HTTP/1.1\r\n" + host + auth + "X-Fill: " +
                                        std::string(9000, 'a') + "\r\n\r\n", 431},
        {"malformed JSON", "PUT /api/v1/settings/iso HTTP/1.1\r\n" + host + auth +
                               "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"value\":", 400},
        {"not JSON", "PUT /api/v1/settings/iso HTTP/1.1\r\n" + host + auth +
                         "Content-Type: text/plain\r\nContent-Length: 3\r\n\r\n800", 415},
        {"no HTTP at all", "\x16\x03\x01garbage\r\n\r\n", 400},
        {"bad version", "GET /api/v1/status HTTP/9.9\r\n" + host + auth + "\r\n", 400},
    };
    for (const Case& c : cases) {
        const std::string response = RawCall(c.request);
        EXPECT_EQ(RawStatus(response), c.status) << c.name << ": " << response.substr(0, 300);
        EXPECT_EQ(response.find("secret-canary"), std::string::npos) << c.name;
        EXPECT_NE(response.find("\"error\""), std::string::npos) << c.name << ": a clear error";
    }
    ExpectUntouched();
}

TEST_F(RemoteTest, ASeriesKeepsItsGridWhileAThousandBadRequestsArrive)
{
    StartRemote(CRemoteLimiter::CLimits{});  // the limits as shipped
    // The grid's tick of each shot.
    std::vector<int64_t> shots;
    uint32_t stored = 0;
    QObject guard;
    QObject::connect(Session.get(), &CCaptureSession::Released, &guard, [&](const CJournalRelease& release) {
        if (release.Outcome == EReleaseOutcome::Released)
            shots.push_back(release.Tick);
    });
    QObject::connect(Session.get(), &CCaptureSession::TransferEnded, &guard,
                     [&](const CTransferResult& result) { stored += result.Complete ? 1 : 0; });

    // Started on a whole second, so that each shot is due on one.
    const CAnswer started =
        Call("POST", "/api/v1/series", Full(), R"({"count": 4, "interval": 1, "start": "delay", "delay": 2})");
    ASSERT_EQ(started.Status, 201) << started.Body;

    std::atomic<int> sent{0};
    std::atomic<int> granted{0};
    const std::string host = "Host: " + HostOf(Port) + "\r\n";
    const std::string bad[] = {
        "GET /api/v1/status HTTP/1.1\r\n" + host + "\r\n",
        "POST /api/v1/capture HTTP/1.1\r\n" + host + "Authorization: Bearer 00000000000000000000000000000000\r\n\r\n",
        "GET /api/v1/../../etc/passwd HTTP/1.1\r\n" + host + "\r\n",
        "POST /api/v1/series HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: rebound.example\r\n\r\n",
        "nonsense\r\n\r\n",
    };
    std::vector<std::thread> attackers;
    for (int t = 0; t < 4; ++t)
        attackers.emplace_back([&, t] {
            for (size_t i = 0; i < 250; ++i) {
                ++sent;
                // A wrong token's answer is held back: no waiting for it.
                const int status = RawStatus(Raw(Port, bad[(i + size_t(t)) % std::size(bad)], 100));
                if (status >= 200 && status < 300)
                    ++granted;
            }
        });
    const bool ended = RunEventsUntil([&] { return !Session->Series.IsRunning() && stored >= 4; }, 40000);
    for (std::thread& attacker : attackers)
        attacker.join();
    ASSERT_TRUE(ended) << "taken " << shots.size() << ", stored " << stored;
    EXPECT_EQ(sent.load(), 1000);
    EXPECT_EQ(granted.load(), 0);
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(stored, 4u);
    // A shot on each tick of the grid, in order: none missed, none taken twice.
    // (How far apart they came is the machine's load, not the remote's.)
    EXPECT_EQ(shots, (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST_F(RemoteTest, TheLinkSetsAPrivateCookieAndLeadsToThePage)
{
    StartRemote();
    const CAnswer link = Call("GET", "/?token=" + Tokens.Access.toStdString());
    EXPECT_EQ(link.Status, 303);
    EXPECT_EQ(link.Header("location"), "/");
    const std::string cookie = link.Header("set-cookie");
    EXPECT_EQ(cookie.rfind(TokenCookieName(Port) + "=" + Tokens.Access.toStdString() + ";", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos);

    const CAnswer page = Call("GET", "/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_EQ(page.Status, 200) << page.Body;
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.Body.find("<title>Shutterlane</title>"), std::string::npos);
    EXPECT_TRUE(page.Header("access-control-allow-origin").empty());
    EXPECT_EQ(page.Header("x-frame-options"), "DENY");
    // The policy names the page's own script and style by their hashes: a
    // browser runs them, and nothing else.
    const std::string policy = page.Header("content-security-policy");
    const auto hashOf = [&](const std::string& open, const std::string& close) {
        const size_t start = page.Body.find(open) + open.size();
        const std::string text = page.Body.substr(start, page.Body.find(close, start) - start);
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toBase64().toStdString();
    };
    EXPECT_NE(policy.find("script-src 'sha256-" + hashOf("<script>", "</script>") + "'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'sha256-" + hashOf("<style>", "</style>") + "'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
}

TEST_F(RemoteTest, CommandsAnswerWithTheSessionsTextsAndTypedErrors)
{
    StartRemote();
    const CAnswer settings = Call("GET", "/api/v1/settings", Full());
    ASSERT_EQ(settings.Status, 200) << settings.Body;
    QStringList names;
    for (const QJsonValue& setting : JsonOf(settings.Body)["settings"].toArray())
        names << setting["name"].toString();
    EXPECT_EQ(names, CCameraSettings::Names());

    struct SettingCase { const char* name; const char* body; int status; const char* text; } settingCases[] = {
        {"iso", R"({"value": "800"})", 200, ""},
        {"iso", R"({"value": 1600})", 200, ""},
        {"iso", R"({"value": "123"})", 400, "\"123\" is not a value of iso; allowed: "},
        {"shutterspeed", R"({"value": "1/250"})", 409,
         "The camera's mode decides shutterspeed now; it cannot be set. Exposure mode: P."},
        {"nothing", R"({"value": "1"})", 404, "Unknown camera setting \"nothing\"; the settings are: exposuremode, "},
    };
    for (const SettingCase& c : settingCases) {
        const CAnswer answer = Call("PUT", std::string("/api/v1/settings/") + c.name, Full(), c.body);
        EXPECT_EQ(answer.Status, c.status) << c.name << " " << c.body << ": " << answer.Body;
        if (c.status != 200) {
            EXPECT_TRUE(JsonOf(answer.Body)["error"].toString().startsWith(c.text)) << answer.Body;
        }
    }
    EXPECT_EQ(IsoNow(), "1600");
    EXPECT_EQ(JsonOf(Call("GET", "/api/v1/settings/iso", Full()).Body)["value"].toString(), "1600");

    // The plan's errors are the command line's typed errors, with the form's texts.
    struct SeriesCase { const char* body; int status; const char* kind; const char* text; } seriesCases[] = {
        {R"({"count": 0})", 400, "out-of-range", "Please enter an integer between 1 and 4294967295."},
        {R"({"count": "x"})", 400, "not-positive-integer", "Please enter a positive integer."},
        {R"({"count": 3, "interval": 432001})", 400, "out-of-range", "Please enter an integer between 1 and 432000."},
        {R"({"count": 3, "start": "delay", "delay": 1})", 400, "out-of-range", "Please enter an integer between 2 and 300."},
        {R"({"count": 3, "start": "at", "at": "2001-01-01T00:00:00"})", 400, "start-time-passed", "Invalid start time!"},
        {R"({"count": 3, "start": "at", "at": "yesterday"})", 400, "invalid-start-time", ""},
    };
    for (const SeriesCase& c : seriesCases) {
        const CAnswer answer = Call("POST", "/api/v1/series", Full(), c.body);
        EXPECT_EQ(answer.Status, c.status) << c.body << ": " << answer.Body;
        const QJsonObject body = JsonOf(answer.Body);
        EXPECT_EQ(body["kind"].toString(), c.kind) << c.body;
        EXPECT_TRUE(body["error"].toString().startsWith(c.text)) << answer.Body;
    }
    EXPECT_FALSE(Session->Series.IsRunning());
    EXPECT_EQ(Call("POST", "/api/v1/series", Full(), R"({"count": 5, "interval": 60, "start": "delay", "delay": 300})").Status,
              201);
    EXPECT_TRUE(Session->Series.IsRunning());
    EXPECT_EQ(Call("POST", "/api/v1/series", Full(), R"({"count": 2})").Status, 409);
    EXPECT_EQ(Call("POST", "/api/v1/capture", Full()).Status, 409);
    EXPECT_EQ(Call("DELETE", "/api/v1/series", Full()).Status, 200);
    EXPECT_EQ(Call("DELETE", "/api/v1/series", Full()).Status, 409);
    EXPECT_FALSE(Session->Series.IsRunning());

    const CAnswer recording = Call("POST", "/api/v1/recording", Full());
    EXPECT_EQ(recording.Status, 409);
    EXPECT_TRUE(JsonOf(recording.Body)["error"].toString().contains("live view")) << recording.Body;
    EXPECT_EQ(Call("DELETE", "/api/v1/recording", Full()).Status, 409);

    Sim("RefuseRelease", "1");
    const CAnswer refused = Call("POST", "/api/v1/capture", Full());
    EXPECT_EQ(refused.Status, 409) << refused.Body;
    EXPECT_EQ(JsonOf(refused.Body)["reason"].toString(), "camera-failed");
    EXPECT_EQ(Sim("ShotCount"), 0);
}

TEST_F(RemoteTest, AShotReachesTheDiskAndEveryWebSocket)
{
    StartRemote();
    CEventsClient page, script;
    ASSERT_EQ(page.Open(Port, {{"Cookie", TokenCookieName(Port) + "=" + Tokens.Access.toStdString()},
                               {"Origin", Origin()}}),
              101);
    ASSERT_EQ(script.Open(Port, Full()), 101);

    EXPECT_EQ(Call("POST", "/api/v1/capture", Full(), R"({"autofocus": true})").Status, 202);
    for (CEventsClient* client : {&page, &script}) {
        const auto shot = OffThread([&] { return client->NextWith("\"event\":\"shot\"", 20000); });
        ASSERT_TRUE(shot);
        const QJsonObject release = JsonOf(*shot)["data"].toObject();
        EXPECT_EQ(release["outcome"].toString(), "released");
        EXPECT_EQ(release["source"].toString(), "remote");
        EXPECT_EQ(release["camera"].toObject()["model"].toString(), "Simulated D800");
        const auto file = OffThread([&] { return client->NextWith("\"event\":\"file_stored\"", 20000); });
        ASSERT_TRUE(file);
        const QJsonObject stored = JsonOf(*file)["data"].toObject();
        EXPECT_EQ(stored["state"].toString(), "stored");
        const QString path = stored["path"].toString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(Shots).absolutePath());
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
        EXPECT_EQ(QFileInfo(path).size(), stored["size"].toInteger());
    }

    // A dial turned on the body reaches the page as the setting's new state.
    Sim("Iso", "400");
    const auto setting = OffThread([&] {
        // The metered shutter speed may be told first: the camera moves it with the ISO.
        return page.NextWith("\"name\":\"iso\"", 20000);
    });
    ASSERT_TRUE(setting);
    EXPECT_EQ(JsonOf(*setting)["event"].toString(), "setting_changed");
    EXPECT_EQ(JsonOf(*setting)["data"].toObject()["value"].toString(), "400");

    const QJsonObject status = JsonOf(Call("GET", "/api/v1/status", Full()).Body);
    EXPECT_EQ(status["shots"].toObject()["released"].toInt(), 1);
    EXPECT_EQ(status["shots"].toObject()["stored"].toInt(), 1);
}

TEST_F(RemoteTest, FilesComeFromTheJournalByTheirIdAndOnlyFromTheCaptureFolder)
{
    Sim("Jpeg", "1");
    StartRemote();
    ASSERT_EQ(Call("POST", "/api/v1/capture", Full()).Status, 202);
    QJsonArray files;
    ASSERT_TRUE(RunEventsUntil([&] {
        files = JsonOf(Call("GET", "/api/v1/files", Full()).Body)["files"].toArray();
        return files.size() == 2 && files[0].toObject()["state"] == "stored" && files[1].toObject()["state"] == "stored";
    }, 20000)) << QJsonDocument(files).toJson().constData();
    QJsonObject nef;
    for (const QJsonValue& entry : files)
        if (entry.toObject()["name"] == "img-0001.nef")
            nef = entry.toObject();
    ASSERT_FALSE(nef.isEmpty()) << QJsonDocument(files).toJson().constData();
    QFile stored(Shots + "/img-0001.nef");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray bytes = stored.readAll();
    EXPECT_EQ(nef["size"].toInteger(), bytes.size());
    EXPECT_EQ(nef["camera"].toObject()["model"].toString(), "Simulated D800");
    EXPECT_TRUE(QDateTime::fromString(nef["time"].toString(), Qt::ISODateWithMs).isValid());
    const std::string file = "/api/v1/files/" + std::to_string(nef["id"].toInteger());

    const CAnswer whole = Call("GET", file, Full());
    ASSERT_EQ(whole.Status, 200) << whole.Body;
    EXPECT_EQ(QByteArray::fromStdString(whole.Body), bytes);
    EXPECT_EQ(whole.Header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.Header("content-type"), "image/x-nikon-nef");
    Headers range = Full();
    range.emplace_back("Range", "bytes=100-199");
    const CAnswer part = Call("GET", file, range);
    ASSERT_EQ(part.Status, 206);
    EXPECT_EQ(QByteArray::fromStdString(part.Body), bytes.mid(100, 100));
    EXPECT_EQ(part.Header("content-range"), "bytes 100-199/" + std::to_string(bytes.size()));
    range.back().second = "bytes=" + std::to_string(bytes.size()) + "-";
    const CAnswer beyond = Call("GET", file, range);
    EXPECT_EQ(beyond.Status, 416);
    EXPECT_EQ(beyond.Header("content-range"), "bytes */" + std::to_string(bytes.size()));

    const CAnswer preview = Call("GET", file + "/preview.jpg", Full());
    ASSERT_EQ(preview.Status, 200) << preview.Body;
    EXPECT_EQ(preview.Header("content-type"), "image/jpeg");
    EXPECT_EQ(preview.Body.substr(0, 2), "\xFF\xD8");

    EXPECT_EQ(Call("GET", "/api/v1/files/999999", Full()).Status, 404);
    // A stored file replaced by a link to a file elsewhere is not served,
    // nor is one the capture folder no longer holds.
    ASSERT_TRUE(stored.remove());
    ASSERT_TRUE(QFile::link("/etc/passwd", Shots + "/img-0001.nef"));
    const CAnswer linked = Call("GET", file, Full());
    EXPECT_EQ(linked.Status, 403) << linked.Body;
    EXPECT_EQ(linked.Body.find("root:"), std::string::npos);
    ASSERT_TRUE(QFile::remove(Shots + "/img-0001.nef"));
    EXPECT_EQ(Call("GET", file, Full()).Status, 404);
}

TEST_F(RemoteTest, LiveViewStreamsThroughAShotAndTheCamerasOwnTimeout)
{
    Sim("LiveViewTimeoutMs", "1500");
    StartRemote();
    struct CViewer
    {
        std::thread Thread;
        std::atomic<int> Frames{0};
        std::atomic<int> FramesAfterShot{0};
        std::atomic<bool> Ended{false};
        std::string Head;
    };
    CViewer viewers[2];
    std::atomic<bool> shotStored{false};
    std::atomic<bool> stop{false};
    const std::string targets[2] = {"/api/v1/liveview.mjpg", "/api/v1/liveview.mjpg?" + View()};
    for (int i = 0; i < 2; ++i)
        viewers[i].Thread = std::thread([&, i] {
            CStreamReader reader;
            if (reader.Open(Port, targets[i], i == 0 ? Full() : Headers{}) != 200) {
                viewers[i].Ended = true;
                return;
            }
            viewers[i].Head = reader.ResponseHead();
            while (!stop) {
                const auto part = reader.Next(5000);
                if (!part || part->Jpeg.size() < 2 || uint8_t(part->Jpeg[0]) != 0xFF) {
                    viewers[i].Ended = true;
                    return;
                }
                ++viewers[i].Frames;
                if (shotStored)
                    ++viewers[i].FramesAfterShot;
            }
            reader.Close();
        });
    ASSERT_TRUE(RunEventsUntil([&] { return viewers[0].Frames > 10 && viewers[1].Frames > 10; }, 20000));

    // A shot: the camera leaves live view for it and comes back; the
    // streams stay open throughout.
    uint32_t stored = 0;
    QObject guard;
    QObject::connect(Session.get(), &CCaptureSession::TransferEnded, &guard, [&](const CTransferResult&) { ++stored; });
    EXPECT_EQ(Call("POST", "/api/v1/capture", Full()).Status, 202);
    ASSERT_TRUE(RunEventsUntil([&] { return stored == 1; }, 20000));
    shotStored = true;
    ASSERT_TRUE(RunEventsUntil([&] { return viewers[0].FramesAfterShot > 10 && viewers[1].FramesAfterShot > 10; }, 20000));
    // The camera leaves live view by itself every 1.5 s: frames still come
    // after twice that.
    RunEventsUntil([] { return false; }, 3000);
    const int before[2] = {viewers[0].FramesAfterShot, viewers[1].FramesAfterShot};
    RunEventsUntil([] { return false; }, 2500);
    EXPECT_GT(viewers[0].FramesAfterShot - before[0], 10);
    EXPECT_GT(viewers[1].FramesAfterShot - before[1], 10);
    EXPECT_FALSE(viewers[0].Ended);
    EXPECT_FALSE(viewers[1].Ended);
    EXPECT_NE(viewers[0].Head.find("multipart/x-mixed-replace;boundary="), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(Shots + "/img-0001.nef"));

    stop = true;
    for (CViewer& viewer : viewers)
        viewer.Thread.join();
    // Without viewers the live view the remote switched on goes off again.
    EXPECT_TRUE(RunEventsUntil([&] { return Session->LiveView.LiveViewRunning == 0; },
                               CRemoteStation::kNoViewerGraceMs + 10000));
}

TEST_F(RemoteTest, VideoToolsReadTheStreamWithTheViewToken)
{
    StartRemote();
    const QString url = QString("http://%1/api/v1/liveview.mjpg?%2")
                            .arg(QString::fromStdString(HostOf(Port)), QString::fromStdString(View()));
    struct Tool { const char* program; QStringList arguments; const char* expected; } tools[] = {
        {"ffprobe",
         {"-v", "error", "-f", "mpjpeg", "-count_frames", "-read_intervals", "%+#5", "-select_streams", "v:0",
          "-show_entries", "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", url},
         "codec_name=mjpeg"},
        {"gst-launch-1.0",
         {"-q", "souphttpsrc", "location=" + url, "is-live=true", "!", "multipartdemux", "!", "jpegdec", "!",
          "fakesink", "num-buffers=5"},
         ""},
    };
    for (const Tool& tool : tools) {
        QProcess process;
        process.start(tool.program, tool.arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << tool.program;
        const bool finished =
            RunEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 60000);
        if (!finished)
            process.kill();
        process.waitForFinished(5000);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_TRUE(finished) << tool.program;
        EXPECT_EQ(process.exitCode(), 0) << tool.program << ": " << qPrintable(out + err);
        EXPECT_TRUE(out.contains(tool.expected)) << qPrintable(out);
        if (QString(tool.program) == "ffprobe") {
            EXPECT_TRUE(out.contains("nb_read_frames=5")) << qPrintable(out);
        }
    }
}

TEST_F(RemoteTest, NewTokensTakeOverAtOnce)
{
    StartRemote();
    const CRemoteTokens old = Tokens;
    CStreamReader stream;
    ASSERT_EQ(OffThread([&] { return stream.Open(Port, "/api/v1/liveview.mjpg?view=" + old.View.toStdString()); }), 200);
    ASSERT_TRUE(OffThread([&] { return stream.Next(10000); }));
    CEventsClient events;
    ASSERT_EQ(events.Open(Port, Bearer(old.Access)), 101);

    QString error;
    ASSERT_TRUE(Service->RenewTokens(error)) << qPrintable(error);
    ASSERT_TRUE(CRemoteTokenStore(Dir.filePath("remote-token")).Load(Tokens, error));
    EXPECT_NE(Tokens.Access, old.Access);

    EXPECT_EQ(Call("GET", "/api/v1/status", Bearer(old.Access)).Status, 401);
    EXPECT_EQ(Call("GET", "/api/v1/status?view=" + old.View.toStdString()).Status, 401);
    EXPECT_EQ(Call("GET", "/api/v1/status", Full()).Status, 200);
    // What the old tokens opened is closed.
    const bool streamEnded = OffThread([&] {
        for (int i = 0; i < 1000; ++i)
            if (!stream.Next(10000))
                return true;
        return false;
    });
    EXPECT_TRUE(streamEnded);
    EXPECT_FALSE(OffThread([&] { return events.Next(10000); }).has_value());
}

TEST_F(RemoteTest, WrongTokensAreAnsweredLaterAndRequestsAreLimited)
{
    CRemoteLimiter::CLimits slow = Generous();
    slow.FreeFailures = 2;
    slow.FailureDelayStep = std::chrono::hours(1);
    slow.MaxFailureDelay = std::chrono::hours(1);
    StartRemote(slow);
    const Headers wrong = Bearer("00000000000000000000000000000000");
    EXPECT_EQ(Call("GET", "/api/v1/status", wrong).Status, 401);
    EXPECT_EQ(Call("GET", "/api/v1/status", wrong).Status, 401);
    // The third waits its hour; meanwhile the right token is answered.
    auto late = std::async(std::launch::async, [&] {
        return Raw(Port, "GET /api/v1/status HTTP/1.1\r\nHost: " + HostOf(Port) +
                             "\r\nAuthorization: Bearer 00000000000000000000000000000000\r\n\r\n", 1500);
    });
    EXPECT_EQ(Call("GET", "/api/v1/status", Full()).Status, 200);
    EXPECT_EQ(OffThread([&] { return late.get(); }), "");

    CRemoteLimiter::CLimits few = Generous();
    few.Burst = 3;
    few.RequestsPerSecond = 0.001;
    StartRemote(few);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Call("GET", "/api/v1/status", Full()).Status, 200);
    const CAnswer limited = Call("GET", "/api/v1/status", Full());
    EXPECT_EQ(limited.Status, 429);
    EXPECT_EQ(limited.Header("retry-after"), "1");
}

TEST_F(RemoteTest, TlsWithTheUsersCertificateAndKey)
{
    const QString certificate = Dir.filePath("cert.pem"), key = Dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    StartRemote(Generous(), certificate, key);

    const CAnswer status = OffThread([&] { return Request(Port, "GET", "/api/v1/status", Full(), {}, true); });
    EXPECT_EQ(status.Status, 200) << status.Error;
    const CAnswer link =
        OffThread([&] { return Request(Port, "GET", "/?token=" + Tokens.Access.toStdString(), {}, {}, true); });
    EXPECT_EQ(link.Status, 303) << link.Error;
    EXPECT_NE(link.Header("set-cookie").find("; Secure"), std::string::npos);
    EXPECT_TRUE(Service->Link().startsWith("https://127.0.0.1:"));
    // Plain HTTP on the TLS port gets no HTTP answer.
    EXPECT_EQ(Call("GET", "/api/v1/status", Full()).Status, 0);

    QString error;
    CRemoteService broken(*Session);
    CRemoteService::COptions options;
    options.Address = "127.0.0.1:0";
    options.TokenFile = Dir.filePath("remote-token");
    options.CertificateFile = key;  // no certificate in it
    options.KeyFile = key;
    EXPECT_FALSE(broken.Start(options, error));
    EXPECT_TRUE(error.contains("cannot be used")) << qPrintable(error);
}

} // namespace
