// Soak: live view with a running recording and a shot every 10 s, on the
// capture view with the simulated camera at 30 frames per second, for a given
// time (default 10 minutes). The view's own timers run (camera poll, controls,
// battery) in the event loop, as in the window. Printed: resident memory at
// the start (after a warm-up minute or a tenth of the run, whichever is
// shorter) and at the end, frames pushed to the recorder against frames in the
// AVI files (counted by ffprobe), shots released against picture files on disk.
// The capture command is disabled while a recording runs, so each shot stops
// the recording first (its file is finished), and a new recording starts when
// live view is back after the picture's transfer: one AVI file per interval.
//
//   bench_soak [seconds [shot-interval-seconds]]
#include "SimViewBench.h"

#include "base/Prompt.h"
#include "recorder/MediaPlugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gst/gst.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace bench;

namespace {

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Frames in an AVI file as ffprobe reads them; -1 when it cannot be read.
long FramesInAvi(const QString& file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames", "-of", "csv=p=0", file});
    if (!probe.waitForFinished(600000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const long frames = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toLong(&ok);
    return ok ? frames : -1;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    const int shotEvery = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);
    gst_init(nullptr, nullptr);
    if (!RegisterOwnPlugins()) {
        std::fprintf(stderr, "Reelfeed is missing in %s\n", qPrintable(GetPluginFolder()));
        return 1;
    }

    CSimView sim;
    if (!sim.Open())
        return 1;
    sim.Set("LiveViewFps", "30");
    sim.Set("CaptureDelayMs", "100");
    CShutterlaneView& view = *sim.View;

    auto runFor = [&](int ms, auto done) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return done();
    };
    auto startRecording = [&] {
        if (!runFor(20000, [&] { return view.IsCommandEnabled(ID_FILE_RECORDLIVEVIEW); }))
            return false;
        view.OnCommand(ID_FILE_RECORDLIVEVIEW);
        return view.Session.Recorder.IsRecording();
    };

    view.OnCommand(ID_CAMERA_LIVEVIEW);
    if (!startRecording()) {
        std::fprintf(stderr, "the recording did not start\n");
        return 1;
    }
    int recordings = 1;
    std::printf("soak: %d s of live view at 30 fps with recording, a shot every %d s (the recording stops for\n"
                "each shot, as the capture command requires, and starts again when live view is back)\n",
                seconds, shotEvery);
    std::fflush(stdout);

    const int warmUpMs = std::min(60000, seconds * 100);
    long rssStart = -1;
    uint32_t released = 0, failedReleases = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextShot = qint64(shotEvery) * 1000;
    qint64 nextReport = 60000;
    while (clock.elapsed() < qint64(seconds) * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        if (rssStart < 0 && clock.elapsed() >= warmUpMs)
            rssStart = RssKiB();
        if (clock.elapsed() >= nextShot) {
            nextShot += qint64(shotEvery) * 1000;
            // The capture command is disabled while a recording runs: the
            // recording is stopped (its file finished), the shot taken, and a
            // new recording starts once live view is back.
            if (view.Session.Recorder.IsRecording())
                view.OnCommand(ID_FILE_STOPRECORDLIVEVIEW);
            if (!view.IsCommandEnabled(ID_CAMERA_CAPTURE)) {
                ++failedReleases;
            } else {
                const uint32_t before = uint32_t(sim.Sim("ShotCount", nullptr));
                view.OnCommand(ID_CAMERA_CAPTURE);
                if (uint32_t(sim.Sim("ShotCount", nullptr)) == before + 1)
                    ++released;
                else
                    ++failedReleases;
            }
        }
        // The transfer's end switches live view on again; then the next
        // recording starts (the command waits for a measured frame rate).
        if (!view.Session.Recorder.IsRecording() && view.IsCommandEnabled(ID_FILE_RECORDLIVEVIEW)) {
            view.OnCommand(ID_FILE_RECORDLIVEVIEW);
            if (view.Session.Recorder.IsRecording())
                ++recordings;
        }
        if (clock.elapsed() >= nextReport) {
            nextReport += 60000;
            std::printf("  %3lld s: RSS %ld KiB, frames pushed %llu, shots %u, files saved %u\n",
                        clock.elapsed() / 1000, RssKiB(), (unsigned long long)view.Session.Recorder.GetFramesDelivered(),
                        released, view.Session.CamControl.ImagesSaved);
            std::fflush(stdout);
        }
    }
    const long rssEnd = RssKiB();
    // Stop the recording (which finishes the file) and live view; a picture
    // still on its way arrives through the camera poll.
    if (view.Session.Recorder.IsRecording())
        view.OnCommand(ID_FILE_STOPRECORDLIVEVIEW);
    if (view.IsCommandChecked(ID_CAMERA_LIVEVIEW))
        view.OnCommand(ID_CAMERA_LIVEVIEW);
    const unsigned long long pushed = view.Session.Recorder.GetFramesDelivered();
    const uint32_t savedDuringRecording = view.Session.CamControl.ImagesSaved;
    runFor(120000, [&] { return view.Session.CamControl.ImagesSaved >= released; });
    std::printf("pictures fetched during the run: %u, after it: %u\n", savedDuringRecording,
                view.Session.CamControl.ImagesSaved - savedDuringRecording);

    long inAvi = 0;
    const QStringList avis = QDir(sim.Shots).entryList({"*.avi"}, QDir::Files, QDir::Name);
    for (const QString& avi : avis) {
        const long frames = FramesInAvi(sim.Shots + "/" + avi);
        std::printf("  %s: %ld frames\n", qPrintable(avi), frames);
        inAvi = frames < 0 || inAvi < 0 ? -1 : inAvi + frames;
    }
    const QStringList pictures = QDir(sim.Shots).entryList({"*.nef", "*.jpg"}, QDir::Files, QDir::Name);

    std::printf("RSS after warm-up (%d s): %ld KiB\n", warmUpMs / 1000, rssStart);
    std::printf("RSS at the end: %ld KiB (%+ld KiB)\n", rssEnd, rssEnd - rssStart);
    std::printf("frames pushed: %llu, frames in the AVI files: %ld (%d recordings, %lld files)\n", pushed, inAvi,
                recordings, (long long)avis.size());
    std::printf("shots released: %u (releases refused: %u), pictures on disk: %lld, saved by the view: %u\n", released,
                failedReleases, (long long)pictures.size(), view.Session.CamControl.ImagesSaved);
    const bool equal = inAvi == long(pushed) && pictures.size() == qsizetype(released);
    std::printf("%s\n", equal ? "frames and shots equal" : "MISMATCH");
    return equal ? 0 : 2;
}
