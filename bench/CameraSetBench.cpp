// Several simulated cameras through the camera set, in one run:
//   skew      eight cameras, N releases of all: the spread of the moments the
//             cameras' release calls began (median, 99th percentile, largest;
//             goals p50 <= 1 ms, p99 <= 5 ms) and returned; every release and
//             every file counted (goal: none lost);
//   shutter   shutter to file: from the release of all to the slowest
//             camera's picture stored, with eight cameras, against one camera
//             alone (median; goal <= 1.5 x);
//   liveview  the first camera's live view frames per second with seven
//             others connected and idle, against it alone (goal >= 0.9 x).
// The machine's load average is printed beside the figures.
//
// bench_camera_set [releases]   (default 100)
#include "SimCameraLoad.h"
#include "base/AppContext.h"
#include "capture/CameraSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the values as a copy, so the sort leaves the caller's vector in the order of the releases.
// A run that measured nothing gives 0 here.
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    // Nearest rank: the smallest value with at least that fraction of the
    // values at or below it (p99 of 100 values is the 99th, not the largest).
    std::sort(values.begin(), values.end());
    // With 100 values and 0.99 the rank is 99, so element 98 of the sorted copy is taken; with 20
    // values and 0.5 it is rank 10, element 9.
    const double rank = std::ceil(fraction * double(values.size()));
    // Ranks count from 1. The clamp turns a fraction of 0 into the smallest value and keeps 1.0 on
    // the largest; it needs at least one value, which the check above ensures.
    return values[std::clamp(size_t(rank), size_t(1), values.size()) - 1];
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Keeps the first three fields of the line, the averages over 1, 5 and 15 minutes, or gives "?"
// where the file cannot be opened.
QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

// Turns the event loop on the calling thread until done() holds or the time is up, so queued
// signals and timers go on working while a bench waits.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, because the last pass of events may have fulfilled the condition just as
    // the time ran out.
    return done();
}

// What one call of Shoot measured. A run that breaks off early returns what it had gathered so
// far, and one whose cameras did not all connect returns these defaults, with Agrees false.
struct CShutterRun
{
    std::vector<double> StartSkewMs;
    std::vector<double> ReturnSkewMs;
    // Release of all to the last camera's picture stored.
    std::vector<double> SlowestMs;
    // Releases counts the accepted calls for all cameras together, while Released adds up the
    // cameras that released and Stored the files: 100 releases of eight cameras should give 100,
    // 800 and 800.
    uint32_t Releases = 0;
    uint32_t Released = 0;
    uint32_t Realtime = 0;
    uint32_t Stored = 0;
    bool Agrees = false;
};

// releases releases of all on cameras cameras; each waits for every picture.
CShutterRun Shoot(SimCameraControlProc sim, const QString& folder, int cameras, int releases, bool realtime = true)
{
    sim("Reset", "1");
    sim("Cameras", QByteArray::number(cameras).constData());
    sim("BatteryDrainSeconds", "0");
    // JPEG alone means one file per camera and release; the expected number of files printed by
    // main rests on that.
    sim("ImageQuality", "JPEG basic");
    sim("PictureWidth", "640");
    sim("PictureHeight", "480");
    App().Settings.SetImageFolder(folder);
    // The journal lies in the run's own folder. Each call of Shoot must get a different folder, or
    // the count of shots compared at the end would include those of an earlier run.
    App().Settings.SetJournalFile(folder + QStringLiteral("/journal.sqlite"));
    CShutterRun run;
    CCameraSet set;
    set.RealtimeReleases = realtime;
    set.Primary().SetConsoleLinesToLog(true);
    set.Open();
    if (set.Connect() != 0 || int(set.ConnectedCount()) != cameras) {
        std::fprintf(stderr, "only %zu of %d cameras connected\n", set.ConnectedCount(), cameras);
        return run;
    }
    // Keyed by session, so a second transfer of the same camera overwrites its time instead of
    // counting as another camera. The size reaches the number of cameras when each has reported.
    std::map<const CCaptureSession*, Clock::time_point> storedAt;
    for (size_t i = 0; i < set.Count(); ++i) {
        CCaptureSession* session = &set.Session(i);
        // The session pointer is captured by value because it is local to this pass of the loop;
        // the map and the run outlive the loop and are captured by reference.
        QObject::connect(session, &CCaptureSession::TransferEnded, [&, session](const CTransferResult& result) {
            storedAt[session] = Clock::now();
            run.Stored += uint32_t(result.Files.size());
        });
    }
    uint64_t ended = 0;
    QObject::connect(&set, &CCameraSet::ReleasedAll, [&](const CReleaseAllResult&) { ++ended; });
    for (int r = 0; r < releases; ++r) {
        // Emptied before the release, so that times of the round before cannot end this round's
        // wait.
        storedAt.clear();
        if (!set.ReleaseAll())
            break;
        ++run.Releases;
        // Both conditions are needed: the pictures of all cameras, and the end of this very
        // release (in round 0 ended must reach 1, in round 4 it must reach 5). LastReleaseAll is
        // read only after that. On a timeout the release is already counted in Releases but adds
        // nothing to Released, so a break in the 41st round shows as at most 320 of 328.
        if (!RunUntil([&] { return ended > uint64_t(r) && int(storedAt.size()) == cameras; }, 20000))
            break;
        const CReleaseAllResult& result = set.LastReleaseAll();
        run.Released += result.Released();
        run.Realtime += result.Realtime ? 1 : 0;
        run.StartSkewMs.push_back(Ms(result.StartSkew()));

        run.ReturnSkewMs.push_back(Ms(result.ReturnSkew()));
        // Starts from the scheduled moment and takes the latest camera: pictures stored 110, 130
        // and 125 ms after it give 130 ms.
        Clock::time_point last = result.Scheduled;
        for (const auto& [session, at] : storedAt)
            last = std::max(last, at);
        run.SlowestMs.push_back(Ms(last - result.Scheduled));
    }
    set.Close();
    // Two conditions: the journal's own check holds, and the first camera's journal has as many
    // shots as all cameras released together, 800 for 100 releases of eight.
    run.Agrees = set.Primary().Journal.Summary().Agrees() &&
                 set.Primary().Journal.Summary().Shots == int64_t(run.Released);
    return run;
}

// Frames per second of the first camera while the others are merely connected. Gives 0 when not
// all cameras connect or live view does not start.
double LiveViewFps(SimCameraControlProc sim, const QString& folder, int cameras, int seconds)
{
    sim("Reset", "1");
    sim("Cameras", QByteArray::number(cameras).constData());
    sim("BatteryDrainSeconds", "0");
    App().Settings.SetImageFolder(folder);
    CCameraSet set;
    set.Primary().SetConsoleLinesToLog(true);
    set.Open();
    if (set.Connect() != 0 || int(set.ConnectedCount()) != cameras)
        return 0;
    CCaptureSession& first = set.Primary();
    uint64_t frames = 0;
    QObject::connect(&first.LiveView, &CLiveViewRunner::FrameReady, [&] { ++frames; });
    if (first.SwitchLiveViewOn() != CLiveViewRunner::EStart::Started) {
        std::fprintf(stderr, "live view did not start\n");
        return 0;
    }
    // A condition that never holds makes RunUntil a timed wait that still handles events, which a
    // plain sleep would not.
    RunUntil([] { return false; }, 1000);  // its pace settles
    const uint64_t before = frames;
    QElapsedTimer elapsed;
    elapsed.start();
    RunUntil([] { return false; }, seconds * 1000);
    // Divides by the time that really passed, since the wait can overrun its limit: 120 frames in
    // 4,000 ms are 30 frames per second.
    const double fps = double(frames - before) * 1000.0 / double(elapsed.elapsed());
    first.SwitchLiveViewOff();
    set.Close();
    return fps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which becomes one release.
    const int releases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    void* handle = nullptr;
    const SimCameraControlProc sim = bench::LoadSimCamera(handle);
    if (!sim)
        return 1;
    QTemporaryDir dir;
    CAppSettings& settings = App().Settings;
    settings.SetImagePrefix(QStringLiteral("img-"));
    settings.LastModelIndex = 0;
    settings.ModuleFolders = QStringList{QFileInfo(bench::SimCameraPath()).path()};
    settings.WriteIPTCBibble4 = settings.WriteIPTCXmp = 0;

    std::printf("camera set bench, load average %s\n", qPrintable(LoadAverage()));
    // A fifth of the releases is enough for the median of one camera, but at least 20: 100
    // releases give 20, 500 give 100.
    const CShutterRun one = Shoot(sim, dir.filePath(QStringLiteral("one")), 1, std::max(20, releases / 5));
    const CShutterRun eight = Shoot(sim, dir.filePath(QStringLiteral("eight")), 8, releases);
    std::printf("eight cameras, %u releases of all (load %s):\n", eight.Releases, qPrintable(LoadAverage()));
    std::printf("  release call start skew: p50 %.3f ms, p99 %.3f ms, max %.3f ms (goals 1 ms, 5 ms)\n",
                Percentile(eight.StartSkewMs, 0.5), Percentile(eight.StartSkewMs, 0.99),
                Percentile(eight.StartSkewMs, 1.0));
    std::printf("  release call return skew: p50 %.3f ms, p99 %.3f ms\n", Percentile(eight.ReturnSkewMs, 0.5),
                Percentile(eight.ReturnSkewMs, 0.99));
    std::printf("  release threads at real-time priority in %u of %u releases\n", eight.Realtime, eight.Releases);
    // The same run as the one before except for the real-time priority, so the two start skews can
    // be compared directly.
    const CShutterRun plain = Shoot(sim, dir.filePath(QStringLiteral("plain")), 8, releases, false);
    std::printf("  without real-time priority: start skew p50 %.3f ms, p99 %.3f ms (load %s)\n",
                Percentile(plain.StartSkewMs, 0.5), Percentile(plain.StartSkewMs, 0.99), qPrintable(LoadAverage()));
    // Counted from the releases that were made, not from those asked for, so a run that stopped
    // early is judged by what it began.
    const uint32_t expected = eight.Releases * 8;
    std::printf("  releases %u of %u, files stored %u of %u, journal agrees: %s\n", eight.Released, expected,
                eight.Stored, expected, eight.Agrees ? "yes" : "no");
    // Medians of the slowest camera in each release. With one camera, the slowest is that camera
    // itself, so both figures mean the same thing.
    const double alone = Percentile(one.SlowestMs, 0.5);
    const double slowest = Percentile(eight.SlowestMs, 0.5);
    std::printf("shutter to file, median: one camera alone %.1f ms, slowest of eight %.1f ms (p90 %.1f), ratio %.2f "
                "(goal <= 1.5)\n",
                alone, slowest, Percentile(eight.SlowestMs, 0.9), alone > 0 ? slowest / alone : 0.0);

    // Both measurements run for four seconds after settling. A result of 0 for the camera alone
    // would make the ratio meaningless, so 0 is printed for it.
    const double fpsAlone = LiveViewFps(sim, dir.filePath(QStringLiteral("lv1")), 1, 4);
    const double fpsEight = LiveViewFps(sim, dir.filePath(QStringLiteral("lv8")), 8, 4);
    std::printf("live view of the first camera: alone %.1f fps, seven others idle %.1f fps, ratio %.2f (goal >= 0.9; "
                "load %s)\n",
                fpsAlone, fpsEight, fpsAlone > 0 ? fpsEight / fpsAlone : 0.0, qPrintable(LoadAverage()));
    ::dlclose(handle);
    return 0;
}
