/*
 * Runs the camera's live view through one worker thread that polls for frames and passes each to
 * the feed, to a running recording and, when decoding is on, to the shared bitmap. Atomic flags
 * link the worker to its callers: LiveViewRunning keeps its loop going, LiveViewThreadEnded tells
 * that the loop is over. The bitmap serves as its own lock, and news of a new picture travels as a
 * posted message that event() turns into FrameReady.
 */
#include "capture/LiveViewRunner.h"

#include "base/Clock.h"
#include "base/Messages.h"
#include "camera/LiveViewFrame.h"
#include "camera/NKCamControl.h"
#include "recorder/DShowRecorder.h"
#include "recorder/LiveViewRecording.h"

#include <QEvent>

#include <chrono>

CLiveViewRunner::CLiveViewRunner(CNKCamControl& camera, CDShowRecorder& recorder, QObject* parent)
    : QObject(parent), Camera(camera), Recorder(recorder)
{
}

CLiveViewRunner::~CLiveViewRunner()
{
    // Waits without a time limit: the thread uses this object's members, and destroying a joinable
    // std::thread would end the program.
    JoinWorker();
}

bool CLiveViewRunner::IsOn() const
{
    return Camera.GetLiveViewState() != 0;
}

CLiveViewRunner::EStart CLiveViewRunner::Start()
{
    const int32_t mode = Camera.GetShootingMode();
    if (mode < 0 || mode > 2)
        return EStart::NotSingleShotMode;
    if (!Camera.StartLiveView())
        return EStart::CameraRefused;
    if (LiveViewRunning == 0 || !LiveViewThreadHandle.joinable() || LiveViewThreadEnded) {
        // A worker whose stop timed out may still be in its fetch; this waits for it, since
        // assigning to a joinable std::thread ends the program. It also clears LiveViewRunning, so
        // the flag must be set after it.
        JoinWorker();
        // Recording stays impossible until the new run has measured its rate.
        LiveViewFps = 0;
        LiveViewRunning = 1;
        LiveViewThreadEnded = false;
        LiveViewThreadHandle = std::thread([this] { LiveViewThread(); });
    }
    return EStart::Started;
}

void CLiveViewRunner::Stop()
{
    StopRecordLiveView(Recorder);
    StopWorker(1000);
    Camera.StopLiveView();
    ClearImage();
}

void CLiveViewRunner::Abort()
{
    StopWorker(1000);
    // The camera is gone and with it live view: a running recording is
    // finished now (index written), not left open without frames.
    StopRecordLiveView(Recorder);
    ClearImage();
}

void CLiveViewRunner::LiveViewThread()
{
    CLiveViewFrame frame;
    LiveViewFps = 0;
    FpsTimeStamp = 0;
    FrameCount = 0;
    while (LiveViewRunning == 1) {
        frame.Clear();
        if (Camera.GetLiveViewImage(frame) == 0) {
            ++FrameCount;
            if (frame.GetBuffer() && frame.GetLength() > 0)
                Feed.Publish(frame.GetBuffer(), size_t(frame.GetLength()), std::chrono::steady_clock::now());
            if (DecodeFrames) {
                std::lock_guard lock(LiveViewImage);
                // A failed decode posts no update, yet the JPEG still goes to a running recording
                // below.
                if (frame.DecodeInto(LiveViewImage)) {
                    Analysis.Apply(LiveViewImage);
                    PostAppMessage(this, WM_LIVEVIEW_UPDATE);
                }
                if (Recorder.IsRecording() && frame.GetBuffer() && frame.GetLength() > 0)
                    Recorder.PushFrame(frame.GetBuffer(), frame.GetLength());
            } else if (Recorder.IsRecording() && frame.GetBuffer() && frame.GetLength() > 0) {
                Recorder.PushFrame(frame.GetBuffer(), frame.GetLength());
            }
            if (FrameCount > 50)
                UpdateFrameRate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LiveViewThreadEnded = true;
}

void CLiveViewRunner::UpdateFrameRate()
{
    const uint32_t now = uint32_t(Clock().TickCountMs());
    if (FpsTimeStamp != 0) {
        // The unsigned difference survives a wrap of the tick count: from 4294967196 to 1600 is
        // 1700 ms, and 51 frames in that time give 51 / 1.7 = 30 per second.
        LiveViewFps = double(FrameCount) / (double(now - FpsTimeStamp) * 0.001);
        FrameCount = 0;
    }
    FpsTimeStamp = now;
}

bool CLiveViewRunner::event(QEvent* event)
{
    NoteEventReceived(event);
    if (event->type() == AppMessageEventType(WM_LIVEVIEW_UPDATE)) {
        Q_EMIT FrameReady();
        return true;
    }
    return QObject::event(event);
}

void CLiveViewRunner::StopWorker(int waitMs)
{
    LiveViewRunning = 0;
    if (LiveViewThreadHandle.joinable()) {
        for (int waited = 0; waited < waitMs && !LiveViewThreadEnded; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Setting the flag is the last thing the thread's body does, so this join is brief.
        if (LiveViewThreadEnded)
            LiveViewThreadHandle.join();
        // Otherwise its fetch still waits for the camera: it is joined before
        // the next start and before the runner goes away.
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void CLiveViewRunner::JoinWorker()
{
    LiveViewRunning = 0;
    if (LiveViewThreadHandle.joinable())
        LiveViewThreadHandle.join();
}

void CLiveViewRunner::ClearImage()
{
    {
        std::lock_guard lock(LiveViewImage);
        LiveViewImage.Destroy();
    }
    // Emitted after the image lock is released, so a directly connected slot can take that lock.
    Q_EMIT Cleared();
}
