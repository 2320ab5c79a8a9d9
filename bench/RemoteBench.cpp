// The remote on loopback, in one process with the capture session on the
// simulated camera (live view at 30 frames per second):
//
//  1. the camera's frame rate with no remote at all, and with twenty viewers
//     on liveview.mjpg and one on the events' WebSocket (goal: at least 0.9
//     of the first);
//  2. how long after its fetch from the camera a frame reaches a viewer
//     (goal: the 99th percentile within one frame interval);
//  3. how long after the session reports it an event reaches the WebSocket
//     (a setting changed on the body, every 100 ms; goal: 99th percentile at
//     most 20 ms);
//  4. a capture through the API, request to the file on disk, against the
//     command line's in-process capture (the session's Capture() to the same
//     file; goal: at most 10 ms more), the release time set to 100 ms.
//
//   bench_remote [seconds per measurement, default 6]
#include "HeldSimCamera.h"
#include "RemoteClient.h"
#include "RemoteService.h"
#include "base/AppContext.h"
#include "base/Prompt.h"
#include "capture/CaptureSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace remote_test;
using Steady = std::chrono::steady_clock;

namespace {

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[at];
}

double Median(const std::vector<double>& values)
{
    return Percentile(values, 50);
}

// Runs the event loop as the program does (no polling sleep that would
// delay what is posted to the session's thread) until done() or the limit.
template <typename Done> bool RunUntil(Done done, int limitMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

void Wait(int ms)
{
    RunUntil([] { return false; }, ms);
}

// Frames the camera delivered per second over the next seconds.
double CameraFps(const CHeldSimCamera& sim, int seconds)
{
    const int before = sim("FramesServed");
    const auto t0 = Steady::now();
    Wait(seconds * 1000);
    const int after = sim("FramesServed");
    return double(after - before) / std::chrono::duration<double>(Steady::now() - t0).count();
}

Steady::time_point FromTimestamp(const std::string& text)
{
    const double seconds = std::stod(text);
    return Steady::time_point(std::chrono::microseconds(int64_t(seconds * 1e6 + 0.5)));
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    constexpr int kViewers = 20;
    constexpr int kReleaseMs = 100;
    constexpr int kShots = 20;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);

    const QString shots = dir.filePath("shots");
    QDir().mkpath(shots);
    CAppSettings& settings = App().Settings;
    settings.SetImageFolder(shots);
    settings.SetImagePrefix("img-");
    settings.LastModelIndex = 0;
    settings.ModuleFolders = QStringList{CAppSettings::GetAppFolder() + "/mod"};
    CHeldSimCamera sim;
    if (!sim.Load()) {
        std::fprintf(stderr, "the simulated camera: %s\n", sim.Error.c_str());
        return 1;
    }
    sim("LiveViewFps", "30");
    sim("BatteryDrainSeconds", "0");
    sim("CaptureDelayMs", QByteArray::number(kReleaseMs).constData());
    CCaptureSession session;
    session.Open();
    if (session.Connect() != 0) {
        std::fprintf(stderr, "no camera\n");
        return 1;
    }
    session.LiveView.DecodeFrames = false;

    // 1a. The camera's rate with no remote at all.
    session.SwitchLiveViewOn();
    Wait(1000);
    std::vector<double> alone;
    for (int i = 0; i < 3; ++i)
        alone.push_back(CameraFps(sim, seconds / 3 + 1));
    session.SwitchLiveViewOff();
    Wait(500);

    // When the session reports a dial turned on the body: first, before the
    // remote's own handling of it.
    std::vector<double> eventDelays;
    std::map<std::string, Steady::time_point> changed;
    std::string lastSet;
    std::mutex changedLock;
    QObject guard;
    QObject::connect(&session, &CCaptureSession::SettingChanged, &guard, [&](const QString& name) {
        if (name != QLatin1String("exposurecompensation"))
            return;
        std::lock_guard hold(changedLock);
        changed.emplace(lastSet, Steady::now());
    });

    CRemoteService remote(session);
    CRemoteService::COptions options;
    options.Address = "127.0.0.1:0";
    options.TokenFile = dir.filePath("remote-token");
    QString error;
    if (!remote.Start(options, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    CRemoteTokens tokens;
    CRemoteTokenStore(options.TokenFile).Load(tokens, error);
    const uint16_t port = remote.Port();
    const Headers auth = Bearer(tokens.Access);

    // 1b, 2. Twenty viewers and the events.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> frameDelays;
    std::atomic<int> framesReceived{0};
    std::atomic<bool> measuring{false};
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i)
        viewers.emplace_back([&] {
            CStreamReader reader;
            if (reader.Open(port, "/api/v1/liveview.mjpg?view=" + tokens.View.toStdString()) != 200)
                return;
            std::vector<double> mine;
            while (!stop) {
                const auto part = reader.Next(5000);
                if (!part)
                    break;
                const auto now = Steady::now();
                ++framesReceived;
                if (measuring && !part->Timestamp.empty())
                    mine.push_back(Ms(now - FromTimestamp(part->Timestamp)));
            }
            std::lock_guard guard(lock);
            frameDelays.insert(frameDelays.end(), mine.begin(), mine.end());
        });

    // The socket's read waits as long as it takes: it ends when the remote stops.
    std::thread eventsThread([&] {
        CEventsClient events;
        if (events.Open(port, auth) != 101)
            return;
        for (;;) {
            const auto message = events.Next(600000);
            if (!message)
                break;
            const auto now = Steady::now();
            const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(*message)).object();
            const QJsonObject data = event["data"].toObject();
            if (event["event"] != "setting_changed" || data["name"] != "exposurecompensation")
                continue;
            std::lock_guard hold(changedLock);
            const auto found = changed.find(data["value"].toString().toStdString());
            if (found != changed.end() && measuring) {
                eventDelays.push_back(Ms(now - found->second));
                changed.erase(found);
            }
        }
    });
    if (!RunUntil([&] { return framesReceived > kViewers * 30 && remote.Station()->Viewers() == kViewers; },
                        30000)) {
        std::fprintf(stderr, "the viewers got no frames (%d)\n", framesReceived.load());
        return 1;
    }
    measuring = true;
    std::vector<double> withViewers;
    // Exposure compensation turned on the body every 100 ms meanwhile.
    const char* steps[] = {"+0.3", "+0.7", "+1.0", "+0.7", "+0.3", "0.0"};
    int step = 0;
    QTimer dial;
    QObject::connect(&dial, &QTimer::timeout, [&] {
        {
            std::lock_guard hold(changedLock);
            lastSet = steps[step % 6];
            changed.erase(lastSet);
        }
        sim("ExposureCompensation", steps[step++ % 6]);
    });
    dial.start(100);
    for (int i = 0; i < 3; ++i)
        withViewers.push_back(CameraFps(sim, seconds / 3 + 1));
    dial.stop();
    Wait(300);
    measuring = false;
    stop = true;
    for (std::thread& viewer : viewers)
        viewer.join();
    const int viewerFrames = framesReceived;
    RunUntil([&] { return session.LiveView.LiveViewRunning == 0; }, CRemoteStation::kNoViewerGraceMs + 5000);

    // 4. Captures: in process, then through the API.
    std::vector<double> inProcess, throughApi;
    Steady::time_point storedAt;
    uint32_t stored = 0;
    QObject::connect(&session, &CCaptureSession::TransferEnded, &guard, [&](const CTransferResult&) {
        storedAt = Steady::now();
        ++stored;
    });
    for (int i = 0; i < kShots; ++i) {
        const uint32_t before = stored;
        const auto t0 = Steady::now();
        if (!session.Capture().Succeeded() || !RunUntil([&] { return stored > before; }, 10000)) {
            std::fprintf(stderr, "an in-process shot failed\n");
            return 1;
        }
        inProcess.push_back(Ms(storedAt - t0));
        Wait(50);
    }
    for (int i = 0; i < kShots; ++i) {
        const uint32_t before = stored;
        const auto t0 = Steady::now();
        auto answer = std::async(std::launch::async, [&] { return Request(port, "POST", "/api/v1/capture", auth); });
        if (!RunUntil([&] { return stored > before; }, 10000) || answer.get().Status != 202) {
            std::fprintf(stderr, "a shot through the API failed\n");
            return 1;
        }
        throughApi.push_back(Ms(storedAt - t0));
        Wait(50);
    }
    remote.Stop();
    eventsThread.join();
    session.Close();

    const double aloneFps = Median(alone), viewersFps = Median(withViewers);
    const double interval = 1000.0 / aloneFps;
    const double frameP99 = Percentile(frameDelays, 99), eventP99 = Percentile(eventDelays, 99);
    std::printf("The remote on loopback, simulated camera at 30 fps, %d viewers on liveview.mjpg and one on the events\n\n",
                kViewers);
    std::printf("1. Camera frame rate (median of 3 x %d s)   no remote %6.2f fps   %d viewers + events %6.2f fps\n",
                seconds / 3 + 1, aloneFps, kViewers, viewersFps);
    std::printf("   ratio %.3f (goal >= 0.9): %s; frames sent to the viewers: %d\n", viewersFps / aloneFps,
                viewersFps / aloneFps >= 0.9 ? "met" : "MISSED", viewerFrames);
    std::printf("2. Fetch to viewer, %zu frames             median %6.2f ms   p99 %6.2f ms   max %6.2f ms\n",
                frameDelays.size(), Median(frameDelays), frameP99, Percentile(frameDelays, 100));
    std::printf("   goal: p99 within one frame interval (%.1f ms): %s\n", interval, frameP99 <= interval ? "met" : "MISSED");
    std::printf("3. Event to WebSocket, %zu setting changes  median %6.2f ms   p99 %6.2f ms   max %6.2f ms\n",
                eventDelays.size(), Median(eventDelays), eventP99, Percentile(eventDelays, 100));
    std::printf("   goal: p99 <= 20 ms: %s\n", eventP99 <= 20.0 ? "met" : "MISSED");
    std::printf("4. Capture to file, %d shots each, release %d ms   median   min      max\n", kShots, kReleaseMs);
    std::printf("   command line's in-process capture     %8.2f %8.2f %8.2f ms\n", Median(inProcess),
                Percentile(inProcess, 0), Percentile(inProcess, 100));
    std::printf("   POST /api/v1/capture                  %8.2f %8.2f %8.2f ms\n", Median(throughApi),
                Percentile(throughApi, 0), Percentile(throughApi, 100));
    std::printf("   difference %.2f ms (goal <= 10): %s\n", Median(throughApi) - Median(inProcess),
                Median(throughApi) - Median(inProcess) <= 10.0 ? "met" : "MISSED");
    return 0;
}
