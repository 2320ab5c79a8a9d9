// Live view while camera settings change, in one run on the simulated camera
// running unpaced:
//   quiet     a worker fetches and decodes frames through the camera control
//             as the live view loop does (fetch, decode under the image lock,
//             10 ms pause), and nothing else talks to the camera;
//   changing  the same, with a setting (the ISO, stepping through its values)
//             chosen every 100 ms from the main thread through the window's
//             settings logic (CCameraSettingsView on a form in memory, on a
//             capture session that owns the camera control). The camera is in
//             aperture priority, so each change moves the metered shutter
//             speed too: the camera announces it, the control reads its
//             capability list again, the session reports the setting and the
//             view reads it again, as in the window. The view's focus drive
//             check runs on its timer in both phases.
// Rounds of both alternate so that drift in the machine's load touches both
// alike. Prints the median frames per second of each and their ratio (goal:
// changing >= 0.9 x quiet), then the median, 90th percentile and largest time
// of one setting change from the command to the camera's answer.
//
// bench_settings [rounds] [seconds per round]   (default 10 rounds of 2 s)
#include "SimCameraLoad.h"
#include "base/Prompt.h"
#include "camera/CameraSettings.h"
#include "camera/LiveViewFrame.h"
#include "camera/NKCamControl.h"
#include "capture/CaptureSession.h"
#include "display/LiveViewBitmap.h"
#include "view/CameraSettingsForm.h"
#include "view/CameraSettingsView.h"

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

// The window's settings group without widgets.
class CNoWidgetsForm : public ICameraSettingsForm
{
public:
    void SetChoices(int, const QStringList&, const QString&) override {}
    void SetEnabled(int, bool) override {}
    void SetVisible(int, bool) override {}
};

// Counts the error boxes a refused change would show.
class CCountingPrompt : public IPrompt
{
public:
    int Show(const QString&, const QString&, PromptIcon, PromptButtons) override
    {
        ++Boxes;
        return IDOK;
    }
    int Boxes = 0;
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

    CCountingPrompt prompt;
    SetPrompt(&prompt);
    CCaptureSession session;
    CNKCamControl& control = session.CamControl;
    CNoWidgetsForm form;
    CCameraSettingsView view(form, session);
    if (control.OpenModule(modulePath) != ERROR_SUCCESS || control.SelectSource() != ERROR_SUCCESS ||
        !control.StartLiveView()) {
        std::fprintf(stderr, "cannot start the simulated camera's live view\n");
        return 1;
    }
    view.Refresh();
    long announced = 0;
    QObject::connect(&session, &CCaptureSession::SettingChanged, [&announced] { ++announced; });
    CCameraSetting iso;
    if (!session.Settings.Read(QStringLiteral("iso"), iso).Ok() || iso.Choices.size() < 2) {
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
                view.OnSettingChosen(QStringLiteral("iso"), iso.Choices[next]);
                changeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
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
                Median(changeMs), Percentile(changeMs, 0.9), Percentile(changeMs, 1.0), changeMs.size(), prompt.Boxes,
                announced);
    control.CloseModule();
    SetPrompt(nullptr);
    ::dlclose(handle);
    return prompt.Boxes == 0 ? 0 : 1;
}
