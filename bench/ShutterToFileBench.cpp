// Shutter to file on the capture session, as the program runs (the camera's
// new-item announcement and the 250 ms poll as shipped), with the simulated
// camera's release time set to 100 ms:
//
//  1. from the capture command to the complete picture on disk, over 20 shots
//     (goal: at most the release time + 10 ms median);
//  2. a series of 20 shots at the shortest interval (1 s): each shot's
//     lateness against the series' grid, and whether any tick was lost to a
//     transfer.
//
//   bench_shutter_to_file [shots]
#include "SimViewBench.h"

#include "base/Prompt.h"
#include "capture/CaptureSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>

using namespace bench;

int main(int argc, char** argv)
{
    const int shots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr int kReleaseMs = 100;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);

    CSimView sim;
    if (!sim.Open())
        return 1;
    sim.Set("CaptureDelayMs", QByteArray::number(kReleaseMs).constData());
    CCaptureSession& session = sim.View->Session;

    Clock::time_point stored;
    int64_t pictureBytes = 0;
    uint32_t transfers = 0;
    QObject::connect(&session, &CCaptureSession::TransferEnded, [&](const CTransferResult& result) {
        stored = Clock::now();
        ++transfers;
        for (const CStoredFile& file : result.Files)
            pictureBytes = file.Size;
    });

    // 1. Single shots.
    std::vector<double> total, release;
    for (int i = 0; i < shots; ++i) {
        const uint32_t before = transfers;
        const auto t0 = Clock::now();
        if (!session.Capture().Succeeded()) {
            std::fprintf(stderr, "shot %d was refused\n", i + 1);
            return 1;
        }
        const auto t1 = Clock::now();
        if (!RunUntil([&] { return transfers > before; }, 5000)) {
            std::fprintf(stderr, "shot %d did not arrive\n", i + 1);
            return 1;
        }
        total.push_back(Ms(stored - t0));
        release.push_back(Ms(t1 - t0));
    }

    // 2. A series at the shortest interval.
    // The moment each shot has been released, in wall-clock milliseconds: the
    // series' grid is whole seconds of the clock, from the second it started.
    std::vector<qint64> taken;
    QObject::connect(&session.Series, &CSeriesRunner::StatusChanged,
                     [&](int64_t, uint32_t count, uint32_t) {
                         while (taken.size() < count)
                             taken.push_back(QDateTime::currentMSecsSinceEpoch());
                     });
    QObject::connect(&session.Series, &CSeriesRunner::Ended, [&] {
        if (taken.size() + 1 == size_t(shots))
            taken.push_back(QDateTime::currentMSecsSinceEpoch());
    });
    const qint64 startSecond = QDateTime::currentSecsSinceEpoch();
    CSeriesPlan plan;
    plan.ImageCount = uint32_t(shots);
    plan.IntervalSeconds = 1;
    const uint32_t before = transfers;
    if (session.Series.Start(plan)) {
        std::fprintf(stderr, "the series was refused\n");
        return 1;
    }
    RunUntil([&] { return !session.Series.IsRunning() && transfers >= before + uint32_t(shots); }, shots * 1000 + 10000);
    std::vector<double> lateness;
    int lost = 0;
    for (size_t k = 0; k < taken.size(); ++k) {
        const double late = double(taken[k] - (startSecond + qint64(k)) * 1000);
        lateness.push_back(late);
        if (late >= 1000.0)
            ++lost;
    }

    std::printf("Shutter to file on the capture session, simulated camera with a %d ms release, picture %lld bytes\n\n",
                kReleaseMs, (long long)pictureBytes);
    std::printf("1. Capture command to the complete file on disk, %d shots      median      min      max\n", shots);
    std::printf("   capture command to file                                  %8.2f %8.2f %8.2f ms\n", Median(total),
                Min(total), Max(total));
    std::printf("   of which the release (the camera's %d ms)                %8.2f %8.2f %8.2f ms\n", kReleaseMs,
                Median(release), Min(release), Max(release));
    std::printf("   beyond the release time: %.2f ms median (goal <= 10)\n\n", Median(total) - kReleaseMs);
    std::printf("2. Series of %d shots 1 s apart: %zu shots taken, %u pictures stored\n", shots, taken.size(),
                transfers - before);
    std::printf("   shot released after its second began (tick every %d ms,\n      release %d ms)                                          %8.2f %8.2f %8.2f ms\n",
                kCapturePeriodMs, kReleaseMs,
                Median(lateness), Min(lateness), Max(lateness));
    std::printf("   shots a whole interval late (a lost tick): %d (goal 0)\n", lost);
    return 0;
}
