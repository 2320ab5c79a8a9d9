/*
 * Drives one camera from connection to stored picture, keeping the hook program and the journal in
 * step with it. A shot passes through PrepareRelease, CallRelease and FinishRelease; its picture
 * comes later through PollCamera and ends in OnTransferEnd, which deals with sidecars, journal,
 * hook and live view in that order. Counters tie the two halves together: ReleasesOnTheirWay holds
 * the poll back during a release call, and ShotsOnTheirWay delays the hook's "stop" until the
 * pictures are in. A successful PrepareRelease must be followed by exactly one FinishRelease.
 * Losing the camera resets the counts, since the pictures they wait for will not come.
 */
#include "capture/CaptureSession.h"

#include "base/AppContext.h"
#include "base/CaptureFolder.h"
#include "base/Clock.h"
#include "camera/CameraModuleTable.h"
#include "camera/DeviceInit.h"
#include "iptc/Sidecars.h"
#include "recorder/LiveViewRecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

// Hands its own journal to the other constructor. OwnJournal is the first member declared, so it
// is already constructed when that constructor's body connects to its signal.
CCaptureSession::CCaptureSession(QObject* parent) : CCaptureSession(OwnJournal, parent)
{
}

CCaptureSession::CCaptureSession(CJournal& sharedJournal, QObject* parent) : QObject(parent), Journal(sharedJournal)
{
    CameraPollTimer.setInterval(kCameraPollPeriodMs);
    DeviceChangeDelay.setInterval(1000);
    // Single shot, so that one device change leads to one search; OnDeviceChanged starts the timer
    // again for the next.
    DeviceChangeDelay.setSingleShot(true);
    connect(&CameraPollTimer, &QTimer::timeout, this, &CCaptureSession::PollCamera);
    connect(&DeviceChangeDelay, &QTimer::timeout, this, &CCaptureSession::RetryDeviceAfterChange);
    // The journal's problems are told by the session that owns it.
    if (&Journal == &OwnJournal)
        connect(&Journal, &CJournal::Problem, this, &CCaptureSession::JournalProblem);
    CamControl.SetEvents(this);
}

CCaptureSession::~CCaptureSession()
{
    // CamControl is a member and outlives this body, so its events are detached here; a later call
    // from it would reach a session already partly destroyed.
    CamControl.SetEvents(nullptr);
}

// ---------------------------------------------------------------------------
// Opening and closing

void CCaptureSession::Open()
{
    CAppSettings& settings = App().Settings;
    OpenJournal();
    CamControl.SetFilePrefix(settings.GetImagePrefix());
    CamControl.SetCaptureFolder(settings.GetImageFolder());
    Hook.SetProgram(settings.GetHookScript());

    // Row 0 is the fallback: with LastModelIndex at -1, or past the table's end, its module is
    // opened and both remembered features stay 0.
    ModuleFile = QString::fromLatin1(CameraModuleTable[0].ModuleFile);
    RememberedLiveView = RememberedAfCapture = 0;
    if (settings.LastModelIndex >= 0 && size_t(settings.LastModelIndex) < CameraModuleTable.size()) {
        const CCameraModuleEntry& row = CameraModuleTable[size_t(settings.LastModelIndex)];
        ModuleFile = QString::fromLatin1(row.ModuleFile);
        RememberedLiveView = row.LiveView ? 1 : 0;
        RememberedAfCapture = row.AfCapture ? 1 : 0;
    }
    // The remembered features count only once their module is open. The poll timer starts in
    // either case, because PollCamera asks the camera nothing while none is connected.
    if (CamControl.OpenModule(CAppSettings::GetAppFolder() + QStringLiteral("/mod/") + ModuleFile) == 0) {
        LiveViewSupported = RememberedLiveView;
        AfCaptureSupported = RememberedAfCapture;
    }
    CameraPollTimer.start();
}

void CCaptureSession::Close()
{
    // Told before the source is released, while IsConnected still answers for the camera that is
    // leaving.
    if (IsConnected())
        TellHookStop();
    // Live view, source and module each have a try block of their own, so that an exception from
    // one does not keep the later steps from running.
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
    // The hashes of the last pictures reach the journal before it is closed.
    CamControl.WaitForHashes();
    // Calls queued for the control's event context are delivered now instead of being left to an
    // event loop that may not run again. Flushing the journal before this would miss what they
    // record.
    QCoreApplication::sendPostedEvents(CamControl.GetEventContext(), QEvent::MetaCall);
    Journal.Flush();
}

void CCaptureSession::OpenJournal()
{
    // A session that shares a journal neither opens it nor clears its own lists here; the session
    // that owns the journal does the opening.
    if (&Journal != &OwnJournal)
        return;
    const CJournalOpenResult opened = Journal.Open(App().Settings.GetJournalFile(), JournalProgram);
    // The hashes are for the journal only.
    CamControl.HashFiles = Journal.IsOpen();
    const QString problem = JournalOpenMessage(opened);
    if (!problem.isEmpty())
        Q_EMIT JournalProblem(problem);
    // What was known of the camera was of the journal before.
    PendingReleases.clear();
    // Handles belong to the journal that gave them out, so the waiting releases, files and series
    // entry must not be carried over into the one just opened.
    Unhashed.clear();
    SeriesEntry = 0;
    // When the journal is changed while a camera is connected, the new one has not heard of that
    // camera yet.
    if (IsConnected())
        JournalCameraConnected();
}

// ---------------------------------------------------------------------------
// The camera

uint32_t CCaptureSession::Connect()
{
    // Read before the search changes it: a call made while already connected must not run the
    // hook's "init" or record the camera a second time.
    const bool wasConnected = IsConnected();
    CDeviceState device{ModuleFile, LiveViewSupported, AfCaptureSupported, RestartLiveView};
    const uint32_t result = InitDevice(CamControl, device);
    // The search works on a copy of the session's state, and what it leaves there is taken over
    // whether or not a camera was found.
    ModuleFile = device.ModuleFile;
    LiveViewSupported = device.LiveViewSupported;
    AfCaptureSupported = device.AfCaptureSupported;
    RestartLiveView = device.RestartLiveView;
    if (result == 0 && !wasConnected) {
        HookStopped = false;
        Hook.Run(EHookAction::Init);
        JournalCameraConnected();
    }
    Q_EMIT ConnectionChanged();
    return result;
}

uint32_t CCaptureSession::ConnectSource(const QString& modulePath, uint32_t sourceId, int32_t liveViewSupported,
                                       int32_t afCaptureSupported)
{
    // With a camera already connected the arguments are ignored and 0 is returned, so a caller
    // that wants another source has to release this one first.
    if (IsConnected())
        return 0;
    // The wanted identifier has to be in place before SelectSource runs.
    CamControl.WantedSourceId = sourceId;
    // A fresh module object: the one that saw the camera go lists it no more.
    CamControl.CloseModule();
    uint32_t result = CamControl.OpenModule(modulePath);
    if (result == 0)
        result = CamControl.SelectSource();
    if (result == 0) {
        // Kept without its folder, the form in which Open and Connect use ModuleFile.
        ModuleFile = QFileInfo(modulePath).fileName();
        LiveViewSupported = liveViewSupported;
        AfCaptureSupported = afCaptureSupported;
        HookStopped = false;
        Hook.Run(EHookAction::Init);
        JournalCameraConnected();
        // Open may never have run for this session, and OnSourceRemoved stops the timer, so
        // polling is started here when needed.
        if (!CameraPollTimer.isActive())
            CameraPollTimer.start();
    }
    Q_EMIT ConnectionChanged();
    return result;
}

uint32_t CCaptureSession::ReleaseSource()
{
    // Pictures on their way stay on the camera; the disconnect's "stop" ends
    // the series' too.
    ShotsOnTheirWay = 0;
    // Cleared together with the count, or a later transfer could tell a "stop" left over from the
    // camera released here.
    HookStopPending = false;
    if (IsConnected())
        TellHookStop();
    const uint32_t result = CamControl.ReleaseSource();
    Q_EMIT ConnectionChanged();
    return result;
}

// A running delay is not started afresh, so a burst of events leads to one search, timed from the
// first: events at 0, 300 and 900 ms give a search at about 1000 ms.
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
    // A camera may have been connected by other means during the delay.
    if (IsConnected())
        return;
    // The search runs twice; only the second result counts.
    Connect();
    // If the first search connected the camera, this call finds it connected beforehand and
    // repeats neither the hook's "init" nor the journal's record.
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
    // Unlike in CanCapture, live view rules a series out, while a series already running does not
    // make this false.
    return IsConnected() && !IsLiveViewOn() && !IsRecording();
}

bool CCaptureSession::CanUseLiveView() const
{
    // A recording does not rule live view out here; a running series does.
    return IsConnected() && !Series.IsRunning() && LiveViewSupported;
}

bool CCaptureSession::CanRecord() const
{
    return IsRecordLiveViewEnabled(IsConnected(), IsLiveViewOn(), LiveView.LiveViewFps, Recorder);
}

// ---------------------------------------------------------------------------
// Shots

CCaptureOutcome CCaptureSession::CheckCaptureFolder()
{
    using EError = CCaptureOutcome::EError;
    switch (PrepareCaptureFolder(CamControl.GetCaptureFolder())) {
    case ECaptureFolderState::Ready:
    case ECaptureFolderState::Created:
        return {};
    case ECaptureFolderState::NotSelected:
        return {EError::NoCaptureFolder};
    case ECaptureFolderState::NotAFolder:
        return {EError::CaptureFolderNotAFolder};
    case ECaptureFolderState::Missing:
    case ECaptureFolderState::CreateFailed:
        break;
    }
    // A folder that cannot be examined (no access, say) counts as missing.
    return {EError::CaptureFolderMissing};
}

CCaptureOutcome CCaptureSession::Capture(EReleaseSource source, int64_t tick)
{
    // Prepared.Series stays 0 here, so a series shot is recorded under this session's own
    // SeriesEntry.
    CPreparedRelease prepared;
    const CCaptureOutcome refused = PrepareRelease(source, tick, 0, prepared);
    // A refused release has no journal entry and was not counted as on its way, so FinishRelease
    // must not be called for it.
    if (!refused.Succeeded())
        return refused;
    return FinishRelease(prepared, CallRelease(prepared));
}

CCaptureOutcome CCaptureSession::PrepareRelease(EReleaseSource source, int64_t tick, CJournal::Handle group,
                                                CPreparedRelease& prepared, int64_t timeMs)
{
    using EError = CCaptureOutcome::EError;
    CLogFile& log = App().Log;
    log.Write("--> CShutterlaneView::OnCameraCapture()");
    // Drops a restart still owed to an earlier shot, even when this release is then refused;
    // FinishRelease sets it again if this shot needs it.
    RestartLiveView = 0;

    const CCaptureOutcome folder = CheckCaptureFolder();
    if (!folder.Succeeded())
        return folder;
    // Without a prefix no picture could be given a name: refuse before releasing.
    if (CamControl.GetFilePrefix().isEmpty())
        return {EError::NoFilePrefix};

    // A shot of a series was announced with the series' start (the series of
    // another session's, for a camera released with it).
    if (!Series.IsRunning() && !prepared.Series)
        TellHookStart();

    // Recorded before the camera is asked, so that a release the program
    // does not live to see the end of is known all the same.
    if (SettingsStale || SettingsReadAt != CamControl.SettingChanges)
        ReadSettingsForJournal();
    CJournalRelease& release = prepared.Release;
    // A release planned ahead is recorded at its due moment, not at the moment it was prepared.
    release.TimeMs = timeMs > 0 ? timeMs : Clock().Now().toMSecsSinceEpoch();
    release.Camera = Camera;
    release.Source = source;
    release.Tick = tick;
    release.Settings = SettingsNow;
    // A shot from another source, such as the button, is recorded without a series even while one
    // is running.
    const bool ofSeries = source == EReleaseSource::SeriesTick || source == EReleaseSource::SerialTrigger;
    // A series run by another session takes precedence over this session's own entry.
    const CJournal::Handle series = prepared.Series ? prepared.Series : SeriesEntry;
    prepared.Entry = Journal.AddRelease(release, ofSeries ? series : 0, group);
    prepared.LiveViewSupported = LiveViewSupported;
    prepared.AfCaptureSupported = AfCaptureSupported;
    prepared.LiveViewState = CamControl.GetLiveViewState();
    // Only the mode that ReleaseShutter will look at is read; the other keeps its -1.
    if (prepared.LiveViewState == 1)
        prepared.LiveViewMode = CamControl.GetLiveViewMode();
    else
        prepared.ShootingMode = CamControl.GetShootingMode();
    // Raised last, after every refusal has returned. From here PollCamera leaves the camera alone
    // until FinishRelease lowers the count, so a prepared release that is never finished would
    // stop the polling.
    ++ReleasesOnTheirWay;
    return {};
}

CReleaseCall CCaptureSession::CallRelease(const CPreparedRelease& prepared)
{
    return ReleaseShutter(prepared);
}

CCaptureOutcome CCaptureSession::FinishRelease(const CPreparedRelease& prepared, const CReleaseCall& call)
{
    using EError = CCaptureOutcome::EError;
    // The count is unsigned: taking 1 from 0 would wrap to 4294967295 and keep the poll off.
    if (ReleasesOnTheirWay > 0)
        --ReleasesOnTheirWay;
    // A copy, as the prepared release is const; it carries the outcome to the Released signal,
    // while the journal is updated through the entry's handle.
    CJournalRelease release = prepared.Release;
    const CCaptureOutcome& outcome = call.Outcome;
    if (outcome.Succeeded()) {
        if (call.RestartLiveView)
            RestartLiveView = 1;
        // Counted per release, not per file; OnTransferEnd takes it down again when the picture's
        // transfer ends.
        ++ShotsOnTheirWay;
        release.Outcome = EReleaseOutcome::Released;
        PendingReleases.push_back(prepared.Entry);
    } else {
        release.Outcome = EReleaseOutcome::Failed;
        release.Detail = outcome.Error == EError::MirrorUp
                             ? QStringLiteral("mirror up")
                             : QStringLiteral("the camera did not release (error %1)").arg(outcome.ErrorNumber);
    }
    Journal.SetOutcome(prepared.Entry, release.Outcome, release.Detail);
    Q_EMIT Released(release);
    return outcome;
}

// Chooses the camera command from the state read in PrepareRelease, not from the session's
// members, which may belong to another thread. Success returns from within a branch with the
// default outcome; each failure falls through to the common end, which fills in the error.
CReleaseCall CCaptureSession::ReleaseShutter(const CPreparedRelease& prepared)
{
    using EError = CCaptureOutcome::EError;
    CLogFile& log = App().Log;
    uint32_t error = 0;
    CReleaseCall call;
    CCaptureOutcome failed{EError::CameraFailed};
    if (prepared.LiveViewState == 1) {
        log.Write("\t\tCShutterlaneView::OnCameraCapture() live view active");
        const int32_t mode = prepared.LiveViewMode;
        if (mode == 1) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode tripod");
        } else if (mode == 0) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode Hand-held");
            // The answer to this autofocus is not looked at: the capture follows regardless.
            // Without live view, a failed autofocus prevents the capture.
            CamControl.AutoFocus();
        } else {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode unknown");
        }
        error = CamControl.Capture();
        if (error == 0) {
            // Only noted in the answer, because the session's own RestartLiveView may be changed
            // on its own thread alone; FinishRelease carries it over.
            call.RestartLiveView = prepared.LiveViewSupported == 1;
            log.Write("\t\tCShutterlaneView::OnCameraCapture() capture succeeded");
            log.Write("<-- CShutterlaneView::OnCameraCapture()");
            return call;
        }
    } else {
        const int32_t mode = prepared.ShootingMode;
        log.Write("\t\tCShutterlaneView::OnCameraCapture() shooting mode %d", int(mode));
        if (mode >= 0 && mode <= 2) {
            // AF-capture focuses and releases in one command; a camera without it gets the two
            // commands in turn, and the first error is the one reported.
            if (prepared.AfCaptureSupported == 1) {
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
                return call;
            }
        } else if (mode == 4) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() error mirror up");
            failed.Error = EError::MirrorUp;
            // No command was sent, so this 1 is not an answer from the camera; it only marks the
            // failure. Mode 4 gives MirrorUp with number 1, and an unread mode of -1 gives
            // CameraFailed with number 1.
            error = 1;
        } else {
            error = 1;
        }
    }
    failed.ErrorNumber = int(error);
    log.Write("\t\tCShutterlaneView::OnCameraCapture() capture failed %d", failed.ErrorNumber);
    log.Write("<-- CShutterlaneView::OnCameraCapture()");
    call.Outcome = failed;
    return call;
}

void CCaptureSession::PollCamera()
{
    // One poll at a time: the timer's and an announced item's never overlap.
    if (InPoll)
        return;
    InPoll = true;
    // IsConnected comes first, so that the live view state is not asked for without a camera. A
    // picture waiting during live view, a recording or a release call is left for a later poll.
    if (IsConnected() && !IsRecording() && ReleasesOnTheirWay == 0 && CamControl.GetLiveViewState() == 0)
        CamControl.CheckForNewImage();
    InPoll = false;
}

void CCaptureSession::OnSeriesEnded()
{
    // With two pictures outstanding the "stop" waits, and the OnTransferEnd that brings the count
    // from 2 through 1 to 0 tells it.
    if (ShotsOnTheirWay == 0)
        TellHookStop();
    else
        HookStopPending = true;
}

void CCaptureSession::TellHookStart()
{
    HookStopped = false;
    Hook.Run(EHookAction::Start);
}

void CCaptureSession::TellHookStop()
{
    // With HookStopOnce, a series' end followed by the disconnect gives one "stop"; without it,
    // each call runs the hook.
    if (HookStopOnce && HookStopped)
        return;
    HookStopped = true;
    Hook.Run(EHookAction::Stop);
}

HRESULT CCaptureSession::StartRecording()
{
    const CAppSettings& settings = App().Settings;
    return RecordLiveView(Recorder, RecordingFolder.isEmpty() ? settings.GetImageFolder() : RecordingFolder,
                          settings.RecordAtLiveViewRate == 1,
                          LiveView.LiveViewFps);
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
    const CSidecarFormats formats = StoredSidecarFormats(settings);
    // With no format chosen or no file stored, the result is left as it was.
    if (!formats.Any() || result.Files.empty())
        return;
    QStringList files;
    for (const CStoredFile& file : result.Files)
        files.append(file.Path);
    // Every file of the shot gets its sidecars, not only the last file saved:
    // with raw and JPEG together the JPEG comes last.
    const CSidecarResult written = WriteShotSidecars(settings.CurrentIptc, files, formats);
    // Each sidecar is told with the file it belongs to: name.ext.bib and
    // name.ext.xmp beside theirs, the shared name.xmp with the first file of
    // that name.
    for (const QString& sidecar : written.Written) {
        // For IMG_0001.NEF and IMG_0001.JPG, the sidecar IMG_0001.JPG.bib begins with the JPEG's
        // path and a dot, so it goes to the JPEG. IMG_0001.xmp begins with neither, so the second
        // search compares folder and base name and gives it to whichever file comes first in the
        // result.
        CStoredFile* owner = nullptr;
        for (CStoredFile& file : result.Files)
            if (sidecar.startsWith(file.Path + QLatin1Char('.')))
                owner = &file;
        if (!owner)
            for (CStoredFile& file : result.Files)
                if (!owner && QFileInfo(file.Path).dir() == QFileInfo(sidecar).dir() &&
                    QFileInfo(file.Path).completeBaseName() == QFileInfo(sidecar).completeBaseName())
                    owner = &file;
        // A sidecar that matches no file stays on disk but is not listed in the result.
        if (owner)
            owner->Sidecars.append(sidecar);
    }
}

void CCaptureSession::OnTransferEnd(const CTransferResult& transfer)
{
    // A copy, because the sidecars and the fetched mark are added to it before the hook and the
    // listeners see it.
    CTransferResult result = transfer;
    WriteSidecars(result);
    // Must come before the shot count below: this is where a picture asked for from the card is
    // marked as fetched.
    JournalTransferEnd(result);
    // Run after the sidecars are written, so that the hook program can already find them beside
    // the picture.
    for (const CStoredFile& file : result.Files)
        Hook.Run(EHookAction::Download, file.Path);
    // A fetched picture answers no release counted here, so it must not use up the place of a shot
    // still on its way.
    if (ShotsOnTheirWay > 0 && !result.Fetched)
        --ShotsOnTheirWay;
    // Comes after the download hooks, so the program hears of the last picture before the "stop".
    if (HookStopPending && ShotsOnTheirWay == 0) {
        HookStopPending = false;
        TellHookStop();
    }
    Q_EMIT TransferEnded(result);

    // Pictures asked for from the card come one item after the other.
    if (result.ItemRemoved && FetchItems > 0)
        QMetaObject::invokeMethod(this, &CCaptureSession::PollCamera, Qt::QueuedConnection);

    if (RestartLiveView == 1) {
        // Cleared before the call is queued: a second transfer ending in the meantime would queue
        // another, and that one would switch live view off again.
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

void CCaptureSession::OnNewItem()
{
    PollCamera();
}

void CCaptureSession::OnSourceRemoved()
{
    // A series of several cameras goes on with the others.
    if (!Series.OutlivesCamera())
        Series.Abort();
    CameraPollTimer.stop();
    LiveView.Abort();
    if (LiveView.IsOn())
        LiveView.Stop();
    // No transfer will come to bring the count down, so a "stop" left waiting would never be told;
    // it is told directly instead.
    ShotsOnTheirWay = 0;
    HookStopPending = false;
    TellHookStop();
    // Released before the signals, so that listeners asking IsConnected already find the camera
    // gone.
    CamControl.ReleaseSource();
    LiveViewSupported = AfCaptureSupported = RestartLiveView = 0;
    Q_EMIT SourceRemoved();
    Q_EMIT ConnectionChanged();
}

void CCaptureSession::OnCapabilityChanged(uint32_t capability)
{
    // The AF area position is announced too; it is no setting of the list.
    const QString name = CCameraSettings::NameOf(capability);
    if (name.isEmpty())
        return;
    // The journal's copy of the settings follows the dial.
    CCameraSetting setting;
    // A failed read leaves the journal's copy as it was, and the change is still announced below.
    // A setting missing from the copy marks it stale, which makes the next PrepareRelease read the
    // settings anew.
    if (Settings.Read(name, setting).Ok()) {
        auto known = std::find_if(SettingsNow.begin(), SettingsNow.end(), [&](const auto& s) { return s.first == name; });
        if (known != SettingsNow.end())
            known->second = setting.Value;
        else
            SettingsStale = true;
    }
    Q_EMIT SettingChanged(name);
}
