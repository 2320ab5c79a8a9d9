#include "capture/CaptureSession.h"

#include "base/AppContext.h"
#include "camera/CameraModuleTable.h"
#include "camera/DeviceInit.h"
#include "recorder/LiveViewRecording.h"

#include <QFile>
#include <QFileInfo>

#include <boost/filesystem.hpp>

CCaptureSession::CCaptureSession(QObject* parent) : QObject(parent)
{
    CameraPollTimer.setInterval(kCameraPollPeriodMs);
    DeviceChangeDelay.setInterval(1000);
    DeviceChangeDelay.setSingleShot(true);
    connect(&CameraPollTimer, &QTimer::timeout, this, &CCaptureSession::PollCamera);
    connect(&DeviceChangeDelay, &QTimer::timeout, this, &CCaptureSession::RetryDeviceAfterChange);
    CamControl.SetEvents(this);
}

CCaptureSession::~CCaptureSession()
{
    CamControl.SetEvents(nullptr);
}

// ---------------------------------------------------------------------------
// Opening and closing

void CCaptureSession::Open()
{
    CAppSettings& settings = App().Settings;
    CamControl.SetFilePrefix(settings.GetImagePrefix());
    CamControl.SetCaptureFolder(settings.GetImageFolder());

    ModuleFile = QString::fromLatin1(CameraModuleTable[0].ModuleFile);
    RememberedLiveView = RememberedAfCapture = 0;
    if (settings.LastModelIndex >= 0 && size_t(settings.LastModelIndex) < CameraModuleTable.size()) {
        const CCameraModuleEntry& row = CameraModuleTable[size_t(settings.LastModelIndex)];
        ModuleFile = QString::fromLatin1(row.ModuleFile);
        RememberedLiveView = row.LiveView ? 1 : 0;
        RememberedAfCapture = row.AfCapture ? 1 : 0;
    }
    if (CamControl.OpenModule(CAppSettings::GetAppFolder() + QStringLiteral("/mod/") + ModuleFile) == 0) {
        LiveViewSupported = RememberedLiveView;
        AfCaptureSupported = RememberedAfCapture;
    }
    CameraPollTimer.start();
}

void CCaptureSession::Close()
{
    try {
        if (LiveView.IsOn())
            LiveView.Stop();
    } catch (...) {
    }
    try {
        CamControl.ReleaseSource();
    } catch (...) {
    }
    LiveViewSupported = AfCaptureSupported = 0;
    try {
        CamControl.CloseModule();
    } catch (...) {
    }
    Series.Abort();
    CameraPollTimer.stop();
    DeviceChangeDelay.stop();
}

// ---------------------------------------------------------------------------
// The camera

uint32_t CCaptureSession::Connect()
{
    CDeviceState device{ModuleFile, LiveViewSupported, AfCaptureSupported, RestartLiveView};
    const uint32_t result = InitDevice(CamControl, device);
    ModuleFile = device.ModuleFile;
    LiveViewSupported = device.LiveViewSupported;
    AfCaptureSupported = device.AfCaptureSupported;
    RestartLiveView = device.RestartLiveView;
    Q_EMIT ConnectionChanged();
    return result;
}

uint32_t CCaptureSession::ReleaseSource()
{
    const uint32_t result = CamControl.ReleaseSource();
    Q_EMIT ConnectionChanged();
    return result;
}

void CCaptureSession::OnDeviceChanged()
{
    if (IsConnected())
        return;
    // The camera needs a moment after it appears; wait without blocking.
    if (!DeviceChangeDelay.isActive())
        DeviceChangeDelay.start();
}

void CCaptureSession::RetryDeviceAfterChange()
{
    if (IsConnected())
        return;
    // The search runs twice; only the second result counts.
    Connect();
    if (Connect() == 0)
        Q_EMIT Connected();
}

bool CCaptureSession::CanCapture() const
{
    return IsConnected() && !Series.IsRunning() && !IsRecording();
}

bool CCaptureSession::CanAutoFocus() const
{
    return IsConnected() && !IsLiveViewOn() && !Series.IsRunning() && !IsRecording();
}

bool CCaptureSession::CanStartSeries() const
{
    return IsConnected() && !IsLiveViewOn() && !IsRecording();
}

bool CCaptureSession::CanUseLiveView() const
{
    return IsConnected() && !Series.IsRunning() && LiveViewSupported;
}

bool CCaptureSession::CanRecord() const
{
    return IsRecordLiveViewEnabled(IsConnected(), IsLiveViewOn(), LiveView.LiveViewFps, Recorder);
}

// ---------------------------------------------------------------------------
// Shots

CCaptureOutcome CCaptureSession::CheckCaptureFolder() const
{
    using EError = CCaptureOutcome::EError;
    const QString folder = CamControl.GetCaptureFolder();
    if (folder.isEmpty())
        return {EError::NoCaptureFolder};
    boost::system::error_code error;
    const boost::filesystem::path path(QFile::encodeName(folder).toStdString());
    // A folder that cannot be examined (no access, say) counts as missing.
    if (!boost::filesystem::exists(path, error) || error)
        return {EError::CaptureFolderMissing};
    if (!boost::filesystem::is_directory(path, error) || error)
        return {EError::CaptureFolderNotAFolder};
    return {};
}

CCaptureOutcome CCaptureSession::Capture()
{
    using EError = CCaptureOutcome::EError;
    CLogFile& log = App().Log;
    log.Write("--> CShutterlaneView::OnCameraCapture()");
    RestartLiveView = 0;

    const CCaptureOutcome folder = CheckCaptureFolder();
    if (!folder.Succeeded())
        return folder;
    // Without a prefix no picture could be given a name: refuse before releasing.
    if (CamControl.GetFilePrefix().isEmpty())
        return {EError::NoFilePrefix};

    uint32_t error = 0;
    CCaptureOutcome failed{EError::CameraFailed};
    if (CamControl.GetLiveViewState() == 1) {
        log.Write("\t\tCShutterlaneView::OnCameraCapture() live view active");
        const int32_t mode = CamControl.GetLiveViewMode();
        if (mode == 1) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode tripod");
        } else if (mode == 0) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode Hand-held");
            CamControl.AutoFocus();
        } else {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode unknown");
        }
        error = CamControl.Capture();
        if (error == 0) {
            if (LiveViewSupported == 1)
                RestartLiveView = 1;
            log.Write("\t\tCShutterlaneView::OnCameraCapture() capture succeeded");
            log.Write("<-- CShutterlaneView::OnCameraCapture()");
            return {};
        }
    } else {
        const int32_t mode = CamControl.GetShootingMode();
        log.Write("\t\tCShutterlaneView::OnCameraCapture() shooting mode %d", int(mode));
        if (mode >= 0 && mode <= 2) {
            if (AfCaptureSupported == 1) {
                log.Write("\t\tCShutterlaneView::OnCameraCapture() execute AF-Capture");
                error = CamControl.AFCapture();
            } else {
                log.Write("\t\tCShutterlaneView::OnCameraCapture() execute Capture");
                error = CamControl.AutoFocus();
                if (error == 0)
                    error = CamControl.Capture();
            }
            if (error == 0) {
                log.Write("\t\tCShutterlaneView::OnCameraCapture() capture succeeded");
                log.Write("<-- CShutterlaneView::OnCameraCapture()");
                return {};
            }
        } else if (mode == 4) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() error mirror up");
            failed.Error = EError::MirrorUp;
            error = 1;
        } else {
            error = 1;
        }
    }
    failed.ErrorNumber = int(error);
    log.Write("\t\tCShutterlaneView::OnCameraCapture() capture failed %d", failed.ErrorNumber);
    log.Write("<-- CShutterlaneView::OnCameraCapture()");
    return failed;
}

void CCaptureSession::PollCamera()
{
    if (IsConnected() && !IsRecording() && CamControl.GetLiveViewState() == 0)
        CamControl.CheckForNewImage();
}

// ---------------------------------------------------------------------------
// What the camera control reports

void CCaptureSession::OnTransferBegin()
{
    Q_EMIT TransferBegun();
}

void CCaptureSession::OnTransferProgress(uint32_t done, uint32_t total)
{
    Q_EMIT TransferProgress(done, total);
}

void CCaptureSession::WriteSidecars(CTransferResult& result)
{
    const CAppSettings& settings = App().Settings;
    if (result.LastSavedFile.isEmpty() || settings.WriteIPTCBibble4 != 1)
        return;
    // Every raw file of the shot gets its sidecar, not only the last file
    // saved: with raw and JPEG together the JPEG comes last.
    for (CStoredFile& file : result.Files)
        if (QFileInfo::exists(file.Path) && settings.CurrentIptc.WriteBibbleSidecar(file.Path) == 0)
            file.Sidecars.append(file.Path + QStringLiteral(".bib"));
}

void CCaptureSession::OnTransferEnd(const CTransferResult& transfer)
{
    CTransferResult result = transfer;
    WriteSidecars(result);
    Q_EMIT TransferEnded(result);

    if (RestartLiveView == 1) {
        RestartLiveView = 0;
        // Queued, as the live view command would be: it switches live view
        // on when the camera left it for the shot (and off otherwise).
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (LiveView.IsOn())
                    LiveView.Stop();
                else
                    Q_EMIT LiveViewRestarted(LiveView.Start());
            },
            Qt::QueuedConnection);
    }
}

void CCaptureSession::OnSourceRemoved()
{
    Series.Abort();
    CameraPollTimer.stop();
    LiveView.Abort();
    if (LiveView.IsOn())
        LiveView.Stop();
    CamControl.ReleaseSource();
    LiveViewSupported = AfCaptureSupported = RestartLiveView = 0;
    Q_EMIT SourceRemoved();
    Q_EMIT ConnectionChanged();
}

void CCaptureSession::OnCapabilityChanged(uint32_t capability)
{
    // The AF area position is announced too; it is no setting of the list.
    const QString name = CCameraSettings::NameOf(capability);
    if (!name.isEmpty())
        Q_EMIT SettingChanged(name);
}
