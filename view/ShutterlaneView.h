#pragma once
#include "camera/NKCamControl.h"
#include "display/LiveViewBitmap.h"
#include "recorder/DShowRecorder.h"
#include "view/FormIds.h"
#include "view/OneShotTimer.h"
#include "view/SerialPort.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class IViewForm;

// The capture view's logic: commands and their enabling, device and battery
// display, the capture command and file naming fields, the capture timer
// series with its serial trigger, the transfer events, device changes. It runs
// without widgets: the window's form and the command line front end both reach
// their controls through IViewForm.
class CShutterlaneView : public QObject, public ICamControlEvents
{
    Q_OBJECT
public:
    explicit CShutterlaneView(IViewForm& form, QObject* parent = nullptr);
    ~CShutterlaneView() override;

    // Fills the form, opens the last used module, starts the timers and
    // searches for a camera.
    void OnInitialUpdate();
    // The destroy steps: live view off, source released, module closed.
    void OnDestroy();

    // Commands, by their resource numbers.
    void OnCommand(int id);
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;

    // Control notifications.
    void OnBrowseFolder();
    void OnFilePrefixChanged();
    void OnNextIndexChanged();
    void OnOverwriteClicked();
    void OnWriteIptcClicked();
    void OnTriggerClicked();
    void OnTriggerDurationChanged();
    void OnSize() { LayoutLiveView(); }

    // Window timer handling by timer number.
    void OnTimer(int id);

    // The view's operations.
    uint32_t InitDevice();
    void OnCameraCapture();
    bool CheckCaptureFolder();
    bool ValidateCaptureFolder(const QString& folder);
    void StartTimer();
    void StopTimer();
    void OnCaptureTimer();
    void OnLiveView();
    void UpdateTimerControls();
    void UpdateBatteryDisplay();
    void LayoutLiveView();
    void PollCamera();
    void TriggerComportTimer();
    // The live view worker's body and its frame rate measurement.
    void LiveViewThread();
    void UpdateFrameRate();
    // Reads and checks the timer and trigger fields into the members; false
    // (after the field's message) when one is rejected.
    bool ReadFields();

    // ICamControlEvents
    void OnTransferBegin() override;
    void OnTransferEnd() override;
    void OnTransferProgress(uint32_t done, uint32_t total) override;
    void OnSourceRemoved() override;

    // Whether the timer with this number runs (tests and the window ask).
    bool IsTimerActive(int id) const;

    QString CaptureFolderText;
    CNKCamControl CamControl;
    QString ModuleFile = QStringLiteral("Type0006.md3");
    int64_t NextShotTime = 0;
    uint32_t ShotsRemaining = 0;
    std::atomic<double> LiveViewFps{0};
    int32_t LiveViewSupported = 0;
    int32_t AfCaptureSupported = 0;
    int32_t RestartLiveView = 0;
    std::atomic<int32_t> LiveViewRunning{0};
    std::thread LiveViewThreadHandle;
    // The decoded live view picture; the window's live view control paints it.
    CLiveViewBitmap LiveViewImage;
    CSerialPort SerialPort;
    std::atomic<uint32_t> TriggerPulseTimer{0};
    int32_t SuppressNotifications = 0;
    CDShowRecorder Recorder;
    int32_t TimerRunning = 0;
    std::atomic<uint32_t> FrameCount{0};
    uint32_t FpsTimeStamp = 0;
    int32_t StartMode = 0;
    uint32_t ImageCount = 10;
    uint32_t IntervalSeconds = 60;
    int32_t StartDelaySeconds = 5;
    uint32_t TriggerDurationField = 10;

Q_SIGNALS:
    // The window repaints the live view control when this arrives.
    void LiveViewUpdated();

protected:
    bool event(QEvent* event) override;

private:
    bool IsConnected() const { return CamControl.IsSourceSelected(); }
    bool IsLiveViewOn() const;
    bool IsRecording() const;
    void ShowDeviceLabel();
    void DisconnectSteps();
    void OnDeviceChanged();
    void RetryDeviceAfterChange();
    // showMessage false: the caller has shown the failure's message already.
    void CaptureFailed(int error, bool showMessage = true);
    void ShowTimerStatus();
    // Stops the worker by its flag and waits for it, at most waitMs (the
    // worker is then joined later, before anything it uses goes away).
    void StopLiveViewWorker(int waitMs);
    void JoinLiveViewWorker();
    void ClearLiveViewImage();
    // Serial trigger steps of a series.
    void TriggerStart();
    void TriggerTick();
    void TriggerStop();
    void CancelPendingPulse();

    IViewForm& Form;
    QTimer UpdateControlsTimer;
    QTimer CaptureTimer;
    QTimer BatteryTimer;
    QTimer CameraPollTimer;
    QTimer DeviceChangeDelay;
    bool InCaptureTick = false;
    std::atomic<bool> LiveViewThreadEnded{true};
    int32_t RememberedLiveView = 0;
    int32_t RememberedAfCapture = 0;
    // Serialises the port and TriggerPulseTimer between the user-interface
    // thread and the pulse end.
    std::mutex PortLock;
    COneShotTimer PulseTimers;
};
