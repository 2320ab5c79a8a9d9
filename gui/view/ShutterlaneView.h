#pragma once
#include "capture/CaptureSession.h"
#include "view/FormIds.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class IViewForm;
struct CUserMessage;

// The capture view: it reads the form's fields, runs the capture session and
// shows what comes back (device and battery, the transfer, the series status,
// messages). It decides when each command is enabled. It holds no widgets:
// the window's form implements IViewForm; tests use a form in memory.
class CShutterlaneView : public QObject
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
    // Whether the timer with this number runs.
    bool IsTimerActive(int id) const;

    // The view's operations.
    void OnCameraCapture();
    bool CheckCaptureFolder();
    void StartTimer();
    void StopTimer();
    void OnLiveView();
    void UpdateTimerControls();
    void UpdateBatteryDisplay();
    void LayoutLiveView();
    // What the live view area says while it shows no picture: how to connect
    // a camera, or how to switch live view on.
    void UpdateLiveViewPrompt();

    CCaptureSession Session;
    QString CaptureFolderText;
    // The series fields' last accepted values, shown by the initial update.
    int32_t StartMode = 0;
    uint32_t ImageCount = 10;
    uint32_t IntervalSeconds = 60;
    int32_t StartDelaySeconds = 5;
    uint32_t TriggerDurationField = 10;
    int32_t SuppressNotifications = 0;

Q_SIGNALS:
    // The window repaints the live view control when this arrives.
    void LiveViewUpdated();

protected:
    bool event(QEvent* event) override;

private:
    bool IsConnected() const { return Session.IsConnected(); }
    void ShowDeviceLabel();
    void DisconnectSteps();
    void ShowMessage(const CUserMessage& message);
    void ShowCaptureFailure(const CCaptureOutcome& outcome);
    void ShowStatus(int64_t secondsLeft, uint32_t taken, uint32_t count);
    void ShowTransferEnd(const CTransferResult& result);
    void ShowSourceRemoved();
    // Reads the series fields; false (after the field's message) when one is
    // refused.
    bool ReadFields(CSeriesPlan& plan);

    IViewForm& Form;
    QTimer UpdateControlsTimer;
    QTimer BatteryTimer;
};
