#pragma once
#include "base/HookScript.h"
#include "camera/CameraSettings.h"
#include "camera/NKCamControl.h"
#include "capture/CaptureOutcome.h"
#include "capture/LiveViewRunner.h"
#include "capture/SeriesRunner.h"
#include "capture/SessionJson.h"
#include "journal/Journal.h"
#include "recorder/DShowRecorder.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>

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
//
// Every release and every file the camera announces goes into the session
// journal (Journal) on the way: what released the shutter, the camera and its
// settings, each file's name on the camera, where it was stored and its
// SHA-256, or why not. When the camera connects, the files the journal knows
// as not stored and the camera still holds are fetched; an interrupted timer
// series can be resumed on its original grid.

// What a fetch from the camera's card takes (FetchFromCard).
enum class EFetch {
    // The files the journal knows as not stored (and pictures of releases
    // whose files never arrived): what a camera that comes back is asked for.
    Missing,
    // Also every card file the journal has not stored, as shots taken on the
    // camera.
    All,
};

// An interrupted series taken up again (ResumeSeries).
struct CResumeResult
{
    enum class EError { None, NoCamera, NoSuchSeries, Running, Refused };
    EError Error = EError::None;
    // The ticks that passed while the program was away, recorded as missed;
    // the ticks left to shoot (0: the series' time is over, it has ended).
    uint32_t Missed = 0;
    uint32_t Remaining = 0;
    bool Succeeded() const { return Error == EError::None; }
};
// A release split in its steps, for a release of several cameras at once
// (capture/CameraSet.h): what the session's thread prepared, and what the
// module's release call answered.
struct CPreparedRelease
{
    CJournal::Handle Entry = 0;
    // The series the release belongs to when another session runs it.
    CJournal::Handle Series = 0;
    CJournalRelease Release;
    // The camera's features as the session knew them when it prepared, and
    // its state as read then, so that the release call is the release alone.
    int32_t LiveViewSupported = 0;
    int32_t AfCaptureSupported = 0;
    uint32_t LiveViewState = 0;
    int32_t LiveViewMode = -1;
    int32_t ShootingMode = -1;
};
struct CReleaseCall
{
    CCaptureOutcome Outcome;
    // The shot was taken with live view on: switch it on again after it.
    bool RestartLiveView = false;
};

class CCaptureSession : public QObject, private ICamControlEvents
{
    Q_OBJECT
    // The journal of a session of its own (see Journal).
    CJournal OwnJournal;

public:
    explicit CCaptureSession(QObject* parent = nullptr);
    // A further camera's session (capture/CameraSet.h): it records into the
    // journal of the first camera's session, which opens and closes it.
    explicit CCaptureSession(CJournal& sharedJournal, QObject* parent = nullptr);
    ~CCaptureSession() override;

    // Takes the capture folder and file name prefix from the settings, opens
    // the journal (the settings' JournalFile, else the default place), opens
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
    // The picture arrives later (TransferEnded). The journal records the
    // release with its source (and, for a series, its tick).
    CCaptureOutcome Capture(EReleaseSource source = EReleaseSource::Button, int64_t tick = -1);
    // Capture in its three steps, for a release of several cameras at once:
    // the checks and the journal's record (session's thread; group: the
    // journal's release of all), the module's release call alone (any
    // thread; it touches nothing of the session but the camera control),
    // and the answer recorded (session's thread). While a release call is
    // on its way the camera poll leaves the camera alone.
    // timeMs: the moment the release is due when it is ahead (ms since
    // 1970-01-01 UTC), the journal's time of the release; 0 for now.
    CCaptureOutcome PrepareRelease(EReleaseSource source, int64_t tick, CJournal::Handle group,
                                   CPreparedRelease& prepared, int64_t timeMs = 0);
    CReleaseCall CallRelease(const CPreparedRelease& prepared);
    CCaptureOutcome FinishRelease(const CPreparedRelease& prepared, const CReleaseCall& call);
    bool IsReleasing() const { return ReleasesOnTheirWay > 0; }
    // Shots released whose pictures have not arrived yet.
    uint32_t ShotsPending() const { return ShotsOnTheirWay; }
    // Takes a camera of the module another session has open: the module file
    // at that path, the source with that identifier, and the features of the
    // other session's camera model. 0 when it is connected.
    uint32_t ConnectSource(const QString& modulePath, uint32_t sourceId, int32_t liveViewSupported,
                           int32_t afCaptureSupported);
    // The capture folder, file name prefix, next file index and index digits
    // of the pictures to come (the camera control's file names).
    QString CaptureFolder() const { return CamControl.GetCaptureFolder(); }
    bool SetCaptureFolder(const QString& folder) { return CamControl.SetCaptureFolder(folder); }
    QString FilePrefix() const { return CamControl.GetFilePrefix(); }
    bool SetFilePrefix(const QString& prefix) { return CamControl.SetFilePrefix(prefix); }
    int32_t NextFileIndex() const { return CamControl.FileNamer.GetNextIndex(); }
    bool SetNextFileIndex(int32_t index) { return CamControl.SetNextFileIndex(index); }
    bool SetFileIndexDigits(uint32_t digits) { return CamControl.SetFileIndexDigits(digits); }
    bool OverwriteFiles() const { return CamControl.OverwriteFiles; }
    void SetOverwriteFiles(bool overwrite) { CamControl.OverwriteFiles = overwrite; }
    // The name a picture with that extension would take, and the one the
    // next picture takes (which, without overwriting, skips existing files).
    QString SampleFileName(const QString& extension) const { return CamControl.GetSampleFileName(extension); }
    QString ComingFileName(const QString& extension) const { return CamControl.GetComingFileName(extension); }
    // The index the next picture's files will take: the first free one from
    // the next index on (or from that index), unless files are overwritten.
    int32_t ComingFileIndex(int32_t from = 0) const
    {
        return CamControl.FileNamer.GetComingIndex(CamControl.OverwriteFiles ? 1 : 0, from);
    }
    // The camera's own live view state (1 while it is on).
    uint32_t CameraLiveViewState() { return CamControl.GetLiveViewState(); }
    bool CanListCard() { return CamControl.CanListCard(); }
    // The module's console lines go to the log as well.
    void SetConsoleLinesToLog(bool toLog) { CamControl.ConsoleLinesToLog = toLog; }
    QString SerialNumber() { return CamControl.GetSerialNumber(); }
    QString Port() { return CamControl.GetPort(); }
    uint32_t AutoFocus() { return CamControl.AutoFocus(); }
    // Fetches a picture waiting on the camera: at once when the camera
    // announces a new item, and every 250 ms for cameras that announce none.
    void PollCamera();
    bool IsPolling() const { return CameraPollTimer.isActive(); }

    // Live view on or off, as the live view command does.
    CLiveViewRunner::EStart SwitchLiveViewOn() { return LiveView.Start(); }
    void SwitchLiveViewOff() { LiveView.Stop(); }
    // Where live view recordings go: the stored capture folder, unless the
    // camera set gives this camera a place of its own (several cameras).
    QString RecordingFolder;
    // Record LiveView into the recording folder, at the fixed
    // rate or, when the settings ask for it, at the live view's measured
    // rate. Refusals are shown through the prompt.
    HRESULT StartRecording();

    // The user's hook program, told each step of the session (gphoto2's
    // --hook-script convention): the settings' program unless set otherwise.
    CHookScript Hook;
    // The series has ended: the hook hears "stop" once the pictures of its
    // shots have arrived (or at once when none is on its way).
    void OnSeriesEnded();
    // The series' steps as the journal records them (called by the runner).
    void JournalSeriesStarted();
    void JournalSeriesTick(uint32_t tick);
    void JournalSeriesEnded(ESeriesState state);

    // The journal of this session (its own, or the first camera's), and the
    // camera as it names itself there.
    CJournal& Journal;
    // Opens the journal the settings name (JournalFile; empty: the default
    // place); Open does so, and a front end again when the setting changes.
    void OpenJournal();
    CJournalCamera JournalCamera() const { return Camera; }
    // "window" or "command line": the run the journal records.
    QString JournalProgram = QStringLiteral("window");
    // Whether a camera that connects is asked for the files the journal
    // misses (a front end that only looks at the camera says no).
    bool FetchOnConnect = true;
    // Asks the camera for card files not stored yet (FetchedFromCamera tells
    // when they have arrived); the number of shots asked for. Card files
    // older than sinceSecs (seconds since 1970-01-01 UTC) are left.
    uint32_t FetchFromCard(EFetch what, int64_t sinceSecs = 0);
    // Shots asked for from the card that have not arrived yet.
    uint32_t FetchesOutstanding() const { return uint32_t(FetchItems); }
    // The interrupted series the journal knows, oldest first.
    // The journal's entry of the series running (0: none).
    CJournal::Handle SeriesHandle() const { return SeriesEntry; }
    std::vector<CJournalSeries> InterruptedSeries() { return Journal.InterruptedSeries(); }
    // Takes up an interrupted series: the same plan, naming and time grid;
    // ticks that passed meanwhile are recorded as missed, never shot in a
    // burst, and no stored file is overwritten.
    CResumeResult ResumeSeries(int64_t seriesId);
    // The user chose not to resume the series.
    void AbandonSeries(int64_t seriesId);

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

    // A camera setting (one of CCameraSettings::Names()) changed on the
    // camera: a dial turned, or another change moved it. Read that one again.
    void SettingChanged(const QString& name);
    // A camera was connected or released (the search, the release, the camera
    // gone): what a front end shows of the camera is to be read again.
    void ConnectionChanged();

    // The journal could not be opened as it was, or a change could not be
    // written: the text for the user (shooting goes on).
    void JournalProblem(const QString& text);
    // A release was recorded (its row may still be on its way to the file).
    void Released(const CJournalRelease& release);
    // A stored file as the journal records it (SHA-256 not yet known).
    void FileStored(const CJournalFile& file);
    // The shots asked for from the card have arrived: how many were stored,
    // and how many could not be.
    void FetchedFromCamera(uint32_t shots, uint32_t failed);
    // One tick of the series went by.
    void SeriesStepped(const CSeriesStep& step);

private:
    // ICamControlEvents
    void OnTransferBegin() override;
    void OnTransferProgress(uint32_t done, uint32_t total) override;
    void OnTransferEnd(const CTransferResult& result) override;
    void OnSourceRemoved() override;
    void OnNewItem() override;
    void OnCapabilityChanged(uint32_t capability) override;
    void OnItemOpened(const CCameraItem& item) override;
    void OnFileStored(const CStoredFile& file, size_t index) override;
    void OnFileHashed(const QString& path, const QByteArray& sha256) override;

    void RetryDeviceAfterChange();
    void WriteSidecars(CTransferResult& result);
    // The module's part of a capture.
    CReleaseCall ReleaseShutter(const CPreparedRelease& prepared);
    // The camera connected: who it is, its settings, and what the journal
    // misses of it.
    void JournalCameraConnected();
    void ReadSettingsForJournal();
    // Records the files of the transfer (and marks the result as fetched
    // when it was asked for from the card).
    void JournalTransferEnd(CTransferResult& result);
    // The oldest release of this run waiting for its files, else the oldest
    // of an earlier run (0 for none).
    CJournal::Handle TakePendingRelease();
    // A release by the body's own shutter button, for files without one of ours.
    CJournal::Handle AddCameraRelease(int64_t timeMs);
    // A file in the capture folder the journal does not know with the same
    // bytes as the temporary file (a picture the program stored, then went
    // away before it recorded it); empty when there is none.
    QString FindUnrecordedCopy(const QString& tempPath, uint64_t size);

    QTimer CameraPollTimer;
    QTimer DeviceChangeDelay;
    int32_t RememberedLiveView = 0;
    int32_t RememberedAfCapture = 0;
    bool InPoll = false;
    // Shots released whose pictures have not arrived yet, and whether the
    // hook's "stop" waits for them.
    uint32_t ShotsOnTheirWay = 0;
    bool HookStopPending = false;
    // Release calls of a release of all still running on their threads.
    uint32_t ReleasesOnTheirWay = 0;

    // The journal's view of the camera: who it is, its settings as last read
    // (and the count of changes from the computer they include).
    CJournalCamera Camera;
    CSettingValues SettingsNow;
    bool SettingsStale = true;
    uint32_t SettingsReadAt = 0;
    // Releases of this run the camera has not announced files for yet, oldest
    // first; and those of earlier runs (the program went away before their
    // files came), which only pictures the camera already held when it
    // connected are given to (and whether the camera had answered them).
    std::deque<CJournal::Handle> PendingReleases;
    struct COrphan
    {
        CJournal::Handle Release = 0;
        bool Answered = false;
    };
    std::deque<COrphan> Orphans;
    // Files the journal knows on this camera and has not stored, by their
    // path on the camera; a file asked for from the card is marked so.
    struct CKnownFile
    {
        CJournal::Handle File = 0;
        CJournal::Handle Release = 0;
        bool OnCard = false;
        bool Stored = false;
        bool Fetching = false;
    };
    QHash<QString, CKnownFile> KnownFiles;
    // The item being transferred: its release, its files' handles in
    // delivery order, and whether it was asked for from the card.
    CJournal::Handle ItemRelease = 0;
    std::vector<CJournal::Handle> ItemFiles;
    std::vector<CCameraFile> ItemCameraFiles;
    bool ItemFetched = false;
    // The stored files of the capture folder the journal knows, while a
    // fetched item is transferred.
    QSet<QString> RecordedPaths;
    // Stored files waiting for their hash, and hashes that came first.
    QHash<QString, CJournal::Handle> Unhashed;
    QHash<QString, QByteArray> EarlyHashes;
    // Card fetches on their way, and what came of those that ended.
    int FetchItems = 0;
    uint32_t FetchStored = 0;
    uint32_t FetchFailed = 0;
    // The series in the journal.
    CJournal::Handle SeriesEntry = 0;
    int64_t SeriesRow = 0;
    // "stop" has been told since the last "init" or "start".
    bool HookStopped = true;
};
