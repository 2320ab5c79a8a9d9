#pragma once
#include "capture/CameraSet.h"
#include "capture/CaptureSession.h"
#include "RemoteService.h"
#include "view/FormIds.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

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
    // Releases every connected camera at once; each camera's failure is
    // told with its name.
    void OnReleaseAll();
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
    // Starts, restarts or stops the remote as the settings say; a remote
    // that cannot start says why.
    void ApplyRemoteSettings();

    // Every connected camera; the first camera's session is Session, the
    // one the journal, the remote and the series of one camera know.
    CCameraSet Cameras;
    CCaptureSession& Session{Cameras.Primary()};
    // The camera the window shows and its commands act on: its live view,
    // settings and review (the first camera until another is chosen).
    CCaptureSession& Selected() const { return *Current; }
    void SelectCamera(CCaptureSession& session);
    // A camera was named: its files' place follows its name.
    void OnCameraRenamed();
    // The camera's name where several are connected (messages and pictures
    // say which camera), else empty.
    QString CameraLabel(CCaptureSession& session);
    // The remote on this session (off by default).
    CRemoteService Remote{Session};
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
    // Another camera was chosen: what shows a camera follows it.
    void SelectionChanged(CCaptureSession& session);

protected:
    bool event(QEvent* event) override;

private:
    bool IsConnected() const { return Current->IsConnected(); }
    // Shows what the session reports; the connections end when another
    // camera is chosen.
    void BindSession(CCaptureSession& session);
    void ShowDeviceLabel();
    void DisconnectSteps();
    void ShowMessage(const CUserMessage& message);
    void ShowCaptureFailure(const CCaptureOutcome& outcome, const QString& camera = QString());
    // Takes in the cameras that came: their failures are told, and a camera
    // shown that went away gives way to the first.
    void OnCamerasChanged();
    void ShowReleasedAll(const CReleaseAllResult& result);
    void ShowStatus(int64_t secondsLeft, uint32_t taken, uint32_t count);
    void ShowTransferEnd(const CTransferResult& result);
    void ShowSourceRemoved();
    // Reads the series fields; false (after the field's message) when one is
    // refused.
    bool ReadFields(CSeriesPlan& plan);

    IViewForm& Form;
    CCaptureSession* Current = &Session;
    std::vector<QMetaObject::Connection> Bound;
    QSet<const CCaptureSession*> Wired;
    // What the running remote was started with.
    CRemoteService::COptions RemoteStartedWith;
    QTimer UpdateControlsTimer;
    QTimer BatteryTimer;
};
