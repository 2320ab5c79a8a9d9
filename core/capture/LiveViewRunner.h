#pragma once
#include "capture/LiveViewFeed.h"
#include "display/ImageAnalysis.h"
#include "display/LiveViewBitmap.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <thread>

class CNKCamControl;
class CDShowRecorder;

// Live view: switching the camera's live view on and off, and the worker
// that reads each frame from the camera, decodes it into the bitmap under its
// lock, hands the JPEG to a running recording and measures the frame rate.
// The worker never touches a widget: it posts an update to the runner's
// thread, which tells the front ends with FrameReady.
class CLiveViewRunner : public QObject
{
    Q_OBJECT
public:
    CLiveViewRunner(CNKCamControl& camera, CDShowRecorder& recorder, QObject* parent = nullptr);
    ~CLiveViewRunner() override;

    enum class EStart { Started, NotSingleShotMode, CameraRefused };
    // Switches live view on: the camera's shooting mode must allow it. A
    // worker that still runs (the camera left live view for a shot) is reused.
    EStart Start();
    // Switches it off: the recording ends, the worker stops, the camera
    // leaves live view and the picture is cleared.
    void Stop();
    // The camera is gone: the worker stops, a recording ends and the picture
    // is cleared, without a word to the camera.
    void Abort();
    // The camera's live view state (a module call).
    bool IsOn() const;

    // The worker's body and its frame rate measurement.
    void LiveViewThread();
    void UpdateFrameRate();

    // Whether the worker decodes each frame into LiveViewImage (and reports
    // FrameReady). A front end that shows no picture switches it off: the
    // frames still reach a recording and count for the frame rate.
    std::atomic<bool> DecodeFrames{true};
    // The decoded live view picture; the window's live view control paints it.
    CLiveViewBitmap LiveViewImage;
    // The histogram and focus peaking of each decoded frame, as switched on
    // by the front end; applied under the image lock.
    CFrameAnalysis Analysis;
    // Each frame's JPEG as fetched, for the front ends that pass it on.
    CLiveViewFeed Feed;
    std::atomic<double> LiveViewFps{0};
    std::atomic<int32_t> LiveViewRunning{0};
    std::thread LiveViewThreadHandle;
    std::atomic<uint32_t> FrameCount{0};
    uint32_t FpsTimeStamp = 0;

Q_SIGNALS:
    // A new frame is in LiveViewImage (on the runner's thread).
    void FrameReady();
    // The picture was cleared (live view off, camera gone).
    void Cleared();

protected:
    bool event(QEvent* event) override;

private:
    // Stops the worker by its flag and waits for it, at most waitMs (the
    // worker is then joined later, before anything it uses goes away).
    void StopWorker(int waitMs);
    void JoinWorker();
    void ClearImage();

    CNKCamControl& Camera;
    CDShowRecorder& Recorder;
    std::atomic<bool> LiveViewThreadEnded{true};
};
