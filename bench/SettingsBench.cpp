// Live view while camera settings change, in one run on the simulated camera
// running unpaced:
//   quiet     a worker fetches and decodes frames through the camera control
//             as the live view loop does (fetch, decode under the image lock,
//             10 ms pause), and nothing else talks to the camera;
//   changing  the same, with a setting (the ISO, stepping through its values)
//             changed every 100 ms from the main thread. The camera is in
//             aperture priority, so each change moves the metered shutter
//             speed too: the camera announces it, the control reads its
//             capability list again, and a receiver reads that setting again
//             as the window does.
// Rounds of both alternate so that drift in the machine's load touches both
// alike. Prints the median frames per second of each and their ratio (goal:
// changing >= 0.9 x quiet), then the median, 90th percentile and largest time
// of one setting change from the command to the camera's answer.
//
// bench_settings [rounds] [seconds per round]   (default 10 rounds of 2 s)
#include "SimCameraLoad.h"
#include "camera/CameraSettings.h"
#include "camera/LiveViewFrame.h"
#include "camera/NKCamControl.h"
#include "display/LiveViewBitmap.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads each setting the camera announces as changed, as the window does.
class CRereader : public ICamControlEvents
{
public:
    CRereader(CNKCamControl& control, CCameraSettings& settings) : m_control(control), m_settings(settings)
    {
        m_control.SetEvents(this);
    }
    ~CRereader() override { m_control.SetEvents(nullptr); }
    void OnTransferBegin() override {}
    void OnTransferEnd(const CTransferResult&) override {}
    void OnTransferProgress(uint32_t, uint32_t) override {}
    void OnSourceRemoved() override {}
    void OnCapabilityChanged(uint32_t capability) override
    {
        CCameraSetting setting;
        if (m_settings.Read(CCameraSettings::NameOf(capability), setting).Ok())
            ++Rereads;
    }
    long Rereads = 0;

private:
    CNKCamControl& m_control;
    CCameraSettings& m_settings;
};

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const double roundSeconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 2.0;

    void* handle = nullptr;
    const SimCameraControlProc sim = bench::LoadSimCamera(handle);
    if (!sim)
        return 1;
    const QString modulePath = bench::SimCameraPath();
    sim("Reset", "1");
    sim("LiveViewFps", "0");
    sim("BatteryDrainSeconds", "0");
    sim("ExposureMode", "A");

    CNKCamControl control;
    CCameraSettings settings(control);
    CRereader rereader(control, settings);
    if (control.OpenModule(modulePath) != ERROR_SUCCESS || control.SelectSource() != ERROR_SUCCESS ||
        !control.StartLiveView()) {
        std::fprintf(stderr, "cannot start the simulated camera's live view\n");
        return 1;
    }
    CCameraSetting iso;
    if (!settings.Read(QStringLiteral("iso"), iso).Ok() || iso.Choices.size() < 2) {
        std::fprintf(stderr, "the camera offers no ISO setting\n");
        return 1;
    }

    // The live view loop's worker.
    std::atomic<bool> running{true};
    std::atomic<long> frames{0};
    std::thread worker([&] {
        CLiveViewFrame frame;
        CLiveViewBitmap image;
        while (running) {
            frame.Clear();
            if (control.GetLiveViewImage(frame) == 0) {
                std::lock_guard lock(image);
                if (frame.DecodeInto(image))
                    ++frames;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<double> quietFps, changingFps, changeMs;
    int failedChanges = 0;
    qsizetype next = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int round = 0; round < rounds; ++round) {
        const bool changing = round % 2 == 1;
        const long startFrames = frames;
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(roundSeconds));
        auto nextChange = start;
        while (Clock::now() < end) {
            if (changing && Clock::now() >= nextChange) {
                next = (next + 1) % iso.Choices.size();
                const auto before = Clock::now();
                const bool ok = settings.Set(QStringLiteral("iso"), iso.Choices[next]).Ok();
                changeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                failedChanges += ok ? 0 : 1;
                nextChange += std::chrono::milliseconds(100);
            }
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        (changing ? changingFps : quietFps).push_back(double(frames - startFrames) / seconds);
    }
    running = false;
    worker.join();
    control.StopLiveView();

    const double quiet = Median(quietFps), busy = Median(changingFps);
    std::printf("live view, simulated camera unpaced, worker with 10 ms pause; %d rounds of %.1f s\n", rounds,
                roundSeconds);
    std::printf("frames/s median: no setting changes %.1f | a setting change every 100 ms %.1f | ratio %.3f (goal >= 0.9)\n",
                quiet, busy, quiet > 0 ? busy / quiet : 0.0);
    std::printf("one setting change, command to the camera's answer: median %.3f ms | 90th percentile %.3f ms | "
                "largest %.3f ms | %zu changes, %d refused, %ld settings read again on the camera's announcement\n",
                Median(changeMs), Percentile(changeMs, 0.9), Percentile(changeMs, 1.0), changeMs.size(), failedChanges,
                rereader.Rereads);
    control.CloseModule();
    ::dlclose(handle);
    return failedChanges == 0 ? 0 : 1;
}
