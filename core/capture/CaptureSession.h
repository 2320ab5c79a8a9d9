#pragma once
#include "base/HookScript.h"
#include "camera/CameraSettings.h"
#include "camera/NKCamControl.h"
#include "capture/CaptureOutcome.h"
#include "capture/LiveViewRunner.h"
#include "capture/SeriesRunner.h"
#include "recorder/DShowRecorder.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

// How often the camera is asked for a new picture, and how often a running
// series checks whether a shot is due.
inline constexpr int kCameraPollPeriodMs = 250;
inline constexpr int kCapturePeriodMs = 200;

// One tethering session with one camera: finding and connecting the camera,
// releasing the shutter, bringing each picture into the capture folder (with
// its sidecar), the timer series and live view. Both front ends drive it: the
// window through its view, the command line directly. Results come back as
// values: the operations return them, and what happens later (a transfer, a
// series step, a camera that went away) is announced by signals on the
// session's thread. The session shows nothing itself.
class CCaptureSession : public QObject, private ICamControlEvents
{
    Q_OBJECT
public:
    explicit CCaptureSession(QObject* parent = nullptr);
    ~CCaptureSession() override;

    // Takes the capture folder and file name prefix from the settings, opens
    // the module of the camera model used last time and starts the camera poll.
    void Open();
    // Live view off, source released, module closed, timers stopped; used
    // when the front end goes away.
    void Close();

    // Searches for a camera (the model used last time first, then every
    // catalogue row in every module folder); 0 when one is connected.
    uint32_t Connect();
    // Releases the camera; 0, as the control always succeeds.
    uint32_t ReleaseSource();
    bool IsConnected() const { return CamControl.IsSourceSelected(); }
    // A device arrived, left or changed: when no camera is connected, the
    // search runs again after a second (the camera needs a moment); Connected
    // announces a camera it found.
    void OnDeviceChanged();

    // The connected camera's name, empty without one.
    QString DeviceName() { return CamControl.GetDeviceName(); }
    int32_t BatteryLevel() { return CamControl.GetBatteryLevel(); }
    int32_t ShootingMode() { return CamControl.GetShootingMode(); }
    bool IsLiveViewOn() const { return LiveView.IsOn(); }
    bool IsRecording() const { return Recorder.IsRecording(); }

    // What the camera and the session allow now.
    bool CanCapture() const;
    bool CanAutoFocus() const;
    bool CanStartSeries() const;
    bool CanUseLiveView() const;
    bool CanRecord() const;

    // The capture folder's check before a shot or a series; the default
    // folder (the user's Pictures folder) is made when it is missing.
    CCaptureOutcome CheckCaptureFolder();
    // Releases the shutter as the camera's state asks: with live view on
    // (autofocus first when hand-held; live view is switched on again after
    // the picture's transfer), or by AF-capture, or autofocus then capture.
    // The picture arrives later (TransferEnded).
    CCaptureOutcome Capture();
    uint32_t AutoFocus() { return CamControl.AutoFocus(); }
    // Fetches a picture waiting on the camera: at once when the camera
    // announces a new item, and every 250 ms for cameras that announce none.
    void PollCamera();
    bool IsPolling() const { return CameraPollTimer.isActive(); }

    // Live view on or off, as the live view command does.
    CLiveViewRunner::EStart SwitchLiveViewOn() { return LiveView.Start(); }
    void SwitchLiveViewOff() { LiveView.Stop(); }
    // Record LiveView into the capture folder of the settings, at the fixed
    // rate or, when the settings ask for it, at the live view's measured
    // rate. Refusals are shown through the prompt.
    HRESULT StartRecording();

    // The user's hook program, told each step of the session (gphoto2's
    // --hook-script convention): the settings' program unless set otherwise.
    CHookScript Hook;
    // The series has ended: the hook hears "stop" once the pictures of its
    // shots have arrived (or at once when none is on its way).
    void OnSeriesEnded();
    // The hook hears "start" before a shot or a series and "stop" after it:
    // at a series' end and at the disconnect, or, with HookStopOnce, once
    // after the last "init" or "start", as gphoto2 tells it (the command
    // line; the window keeps the first way).
    void TellHookStart();
    void TellHookStop();
    bool HookStopOnce = false;

    CNKCamControl CamControl;
    CDShowRecorder Recorder;
    // The module file of the catalogue row tried first, and the features of
    // the camera model found (1 or 0).
    QString ModuleFile = QStringLiteral("Type0006.md3");
    int32_t LiveViewSupported = 0;
    int32_t AfCaptureSupported = 0;
    // Set by a shot taken with live view on: live view is switched on again
    // after the picture's transfer.
    int32_t RestartLiveView = 0;
    CSeriesRunner Series{*this};
    CLiveViewRunner LiveView{CamControl, Recorder};

    // The connected camera's settings, read and set one at a time. They are
    // the camera's: nothing of them is kept in the settings file.
    CCameraSettings Settings{CamControl};

Q_SIGNALS:
    void TransferBegun();
    void TransferProgress(uint32_t done, uint32_t total);
    // After a poll that reached a picture's data: what it stored (sidecars
    // written), the count and the next file index.
    void TransferEnded(const CTransferResult& result);
    // The camera went away: the series, live view and recording have ended
    // and the source is released.
    void SourceRemoved();
    // The search after a device change found a camera.
    void Connected();
    // Live view was switched on again after the transfer of a shot taken
    // with live view on.
    void LiveViewRestarted(CLiveViewRunner::EStart result);

    // Every capture, of a series too, as it ended: released (the picture
    // follows with TransferEnded) or refused.
    void ShotReleased(const CCaptureOutcome& outcome);

    // A camera setting (one of CCameraSettings::Names()) changed on the
    // camera: a dial turned, or another change moved it. Read that one again.
    void SettingChanged(const QString& name);
    // A camera was connected or released (the search, the release, the camera
    // gone): what a front end shows of the camera is to be read again.
    void ConnectionChanged();

private:
    // ICamControlEvents
    void OnTransferBegin() override;
    void OnTransferProgress(uint32_t done, uint32_t total) override;
    void OnTransferEnd(const CTransferResult& result) override;
    void OnSourceRemoved() override;
    void OnNewItem() override;
    void OnCapabilityChanged(uint32_t capability) override;

    CCaptureOutcome ReleaseShutter();
    void RetryDeviceAfterChange();
    void WriteSidecars(CTransferResult& result);

    QTimer CameraPollTimer;
    QTimer DeviceChangeDelay;
    int32_t RememberedLiveView = 0;
    int32_t RememberedAfCapture = 0;
    bool InPoll = false;
    // Shots released whose pictures have not arrived yet, and whether the
    // hook's "stop" waits for them.
    uint32_t ShotsOnTheirWay = 0;
    bool HookStopPending = false;
    // "stop" has been told since the last "init" or "start".
    bool HookStopped = true;
};
