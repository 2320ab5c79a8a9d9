// Shutter to file: from the capture command to the complete picture on disk,
// with the simulated camera unpaced (its own release time near 0), over 20
// shots, against the fixed waits of the capture road: the 500 ms pause after
// the release starts and the camera poll (every 250 ms) that finds the new
// picture. Printed: the overhead beyond those waits (goal: at most 5 ms median).
//
//   bench_shutter_to_file [shots]
#include "SimViewBench.h"

#include "base/Prompt.h"
#include "camera/MaidCommands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace bench;

namespace {

// Writes bytes to a new file in one write and makes them durable, as the
// transfer stores a picture.
double WriteOnceMs(const QString& path, const QByteArray& bytes)
{
    const auto start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const double ms = Ms(Clock::now() - start);
    ::unlink(QFile::encodeName(path).constData());
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int shots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);

    CSimView sim;
    if (!sim.Open())
        return 1;
    sim.Set("CaptureDelayMs", "0");
    CShutterlaneView& view = *sim.View;
    const double pauseMs = kCapStartPauseMs;

    // 1. Each step timed: the release (which holds the 500 ms pause), then
    //    the poll at once (no poll wait), to the file on disk. The module
    //    hands over one block per asynchronous step, and the program steps it
    //    every 10 ms while it waits: the module's default block (256 KiB,
    //    several blocks per picture) and one block for the whole picture.
    struct SRun
    {
        const char* Block;
        std::vector<double> Total, Release, PollToFirstBlock, FirstBlockToFile, Overhead, Store, BeyondFloor;
    };
    std::vector<SRun> runs{{"262144", {}, {}, {}, {}, {}, {}, {}}, {"4194304", {}, {}, {}, {}, {}, {}, {}}};
    QByteArray lastPicture;
    for (SRun& run : runs) {
        sim.Set("BlockSize", run.Block);
        for (int i = 0; i < shots; ++i) {
            const uint32_t saved = view.Session.CamControl.ImagesSaved;
            const auto t0 = Clock::now();
            view.OnCommand(ID_CAMERA_CAPTURE);
            const auto t1 = Clock::now();
            view.OnTimer(TIMER_CAMERA_POLL);
            const auto t2 = Clock::now();
            if (view.Session.CamControl.ImagesSaved != saved + 1) {
                std::fprintf(stderr, "shot %d was not stored\n", i + 1);
                return 1;
            }
            run.Total.push_back(Ms(t2 - t0));
            run.Release.push_back(Ms(t1 - t0));
            run.PollToFirstBlock.push_back(Ms(sim.Form.FirstBlock - t1));
            run.FirstBlockToFile.push_back(Ms(t2 - sim.Form.FirstBlock));
            run.Overhead.push_back(Ms(t2 - t0) - pauseMs);
            QFile f(sim.Form.GetText(IDC_LAST_PATH));
            if (f.open(QIODevice::ReadOnly))
                lastPicture = f.readAll();
            // The floor of the store: the same bytes written once and made durable.
            run.Store.push_back(WriteOnceMs(sim.Dir.filePath(QStringLiteral("floor.nef")), lastPicture));
            run.BeyondFloor.push_back(run.Overhead.back() - run.Store.back());
        }
    }
    sim.Set("BlockSize", "262144");

    // 2. As the program runs: the view's own 250 ms camera poll finds the
    //    picture; the poll wait is the time from the end of the release to
    //    the first block.
    std::vector<double> liveTotal, liveOverhead, pollWait;
    for (int i = 0; i < shots; ++i) {
        const uint32_t saved = view.Session.CamControl.ImagesSaved;
        const auto t0 = Clock::now();
        view.OnCommand(ID_CAMERA_CAPTURE);
        const auto t1 = Clock::now();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (view.Session.CamControl.ImagesSaved > saved)
                loop.quit();
        });
        check.start(1);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        const auto t2 = Clock::now();
        if (view.Session.CamControl.ImagesSaved != saved + 1) {
            std::fprintf(stderr, "shot %d was not stored by the poll\n", i + 1);
            return 1;
        }
        const double wait = Ms(sim.Form.FirstBlock - t1);
        liveTotal.push_back(Ms(t2 - t0));
        pollWait.push_back(wait);
        liveOverhead.push_back(Ms(t2 - t0) - pauseMs - wait);
    }

    std::printf("Shutter to file, simulated camera unpaced (CaptureDelayMs 0, TransferDelayMs 0), %d shots, picture "
                "%lld bytes\n",
                shots, (long long)lastPicture.size());
    std::printf("Fixed waits of the capture road: %.0f ms pause after the release starts + the camera poll "
                "(every %d ms)\n\n",
                pauseMs, kCameraPollPeriodMs);
    for (const SRun& run : runs) {
        const int blocks = int((lastPicture.size() + std::atoi(run.Block) - 1) / std::atoi(run.Block));
        std::printf("1. Release, then the poll at once (no poll wait); block %s bytes, %d block(s) per picture\n",
                    run.Block, blocks);
        std::printf("                                                          median      min      max\n");
        auto row = [](const char* what, const std::vector<double>& v) {
            std::printf("   %-52s %8.2f %8.2f %8.2f ms\n", what, Median(v), Min(v), Max(v));
        };
        row("capture command to file on disk", run.Total);
        row("release command (holds the 500 ms pause)", run.Release);
        row("poll to first block (open item and data, module", run.PollToFirstBlock);
        std::printf("      makes the picture)\n");
        row("first block to file (blocks, store, fsync)", run.FirstBlockToFile);
        row("  floor: the same bytes written once with fsync", run.Store);
        row("OVERHEAD beyond the fixed waits (goal <= 5 median)", run.Overhead);
        row("  the same, less the floor write of each shot", run.BeyondFloor);
        std::printf("   (of which %d step pause(s) of %d ms between blocks)\n\n", blocks - 1, kAsyncStepIntervalMs);
    }
    std::printf("2. As the program runs, with the view's %d ms camera poll\n", kCameraPollPeriodMs);
    std::printf("   capture command to file on disk                      %8.2f %8.2f %8.2f ms\n", Median(liveTotal),
                Min(liveTotal), Max(liveTotal));
    std::printf("   poll wait (end of release to first block)            %8.2f %8.2f %8.2f ms\n", Median(pollWait),
                Min(pollWait), Max(pollWait));
    std::printf("   OVERHEAD beyond the pause and the poll wait          %8.2f %8.2f %8.2f ms\n", Median(liveOverhead),
                Min(liveOverhead), Max(liveOverhead));
    return 0;
}
