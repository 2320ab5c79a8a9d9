/*
 * Carries out one command of the command line program, from its options to its exit code. Run
 * prepares the settings, opens the cameras, picks the session to use and hands over to the method
 * of the command. Wire ties the sessions' signals to counters of shots, transfers and failures,
 * and the commands sleep in WaitUntil until these counters or the sessions' states say that the
 * work is done. Signal handlers and Interrupt change the state first and then call Wake, which
 * makes a running wait look again at once. The counters only add up, so one object serves one Run.
 */
#include "CliFrontEnd.h"

#include "base/AppContext.h"
#include "base/DeviceMonitor.h"
#include "camera/CameraModuleTable.h"
#include "capture/SeriesPlan.h"
#include "CliJournal.h"
#include "display/StoredPicture.h"
#include "AviFrames.h"
#include "CliConfig.h"
#include "recorder/LiveViewRecording.h"
#include "RemoteService.h"

#include <QDir>
#include <QJsonDocument>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

// ---------------------------------------------------------------------------
// Front end

namespace {

QString YesNo(int32_t value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Compares the whole file name, upper and lower case being different. An empty result means that
// the table has no such row, which RunList prints as a module not in the catalogue.
QString CatalogueModels(const QString& moduleFile)
{
    for (const CCameraModuleEntry& row : CameraModuleTable)
        if (moduleFile == QLatin1String(row.ModuleFile))
            return QString::fromLatin1(row.Cameras);
    return QString();
}

// The extensions of the files a shot of that image quality makes, in the
// order they are stored ("RAW + JPEG fine", "NEF+Fine": nef, jpg); none for a
// quality not understood.
QStringList QualityExtensions(const QString& quality)
{
    // Upper case makes the search independent of the camera's spelling. The three tests do not
    // exclude each other, so "RAW + JPEG fine" gives nef and jpg, while "Fine" alone is enough for
    // jpg.
    const QString text = quality.toUpper();
    QStringList extensions;
    if (text.contains(QLatin1String("RAW")) || text.contains(QLatin1String("NEF")))
        extensions.append(QStringLiteral("nef"));
    if (text.contains(QLatin1String("TIFF")))
        extensions.append(QStringLiteral("tif"));
    if (text.contains(QLatin1String("JPEG")) || text.contains(QLatin1String("FINE")) ||
        text.contains(QLatin1String("NORMAL")) || text.contains(QLatin1String("BASIC")))
        extensions.append(QStringLiteral("jpg"));
    return extensions;
}

// The tests go from the known modes to the rest: 1 is reported as allowing capture, 4 as mirror
// up, a negative value as none reported, and 3 falls through to the last line as "3 (no capture)".
QString ShootingModeText(int32_t mode)
{
    if (mode >= 0 && mode <= 2)
        return QString::number(mode) + QStringLiteral(" (capture and live view allowed)");
    if (mode == 4)
        return QStringLiteral("4 (mirror up: no capture)");
    if (mode < 0)
        return QStringLiteral("none reported (no capture)");
    return QString::number(mode) + QStringLiteral(" (no capture)");
}

} // namespace

CCliFrontEnd::CCliFrontEnd(const CCliOptions& options, CCliOutput& output)
    : Options(options), Output(output), PromptSink(output)
{
    // What the core still asks through the prompt (the recorder's refusals)
    // goes to standard error like the session's messages.
    SetPrompt(&PromptSink);
    // The clock behind the idle time limits: transfers restart it as they progress, and WaitUntil
    // restarts it at the start of each wait.
    Activity.start();
}

// The order matters: closing the cameras and waiting for their hooks may still produce messages,
// so the prompt is given up last. Session points into Cameras and is cleared before the set is
// destroyed. Cameras is null when the program only named a camera.
CCliFrontEnd::~CCliFrontEnd()
{
    if (Cameras) {
        Cameras->Close();
        // The hook's last runs (download, stop) end before the program does.
        for (size_t i = 0; i < Cameras->Count(); ++i)
            Cameras->Session(i).Hook.WaitUntilIdle(CHookScript::kDefaultTimeLimitMs + CHookScript::kGraceMs);
        Session = nullptr;
        Cameras.reset();
    }
    Output.ClearLive();
    // PromptSink dies with this object, so the prompt must not keep pointing at it. A prompt that
    // somebody else has set in the meantime is left alone.
    if (&Prompt() == &PromptSink)
        SetPrompt(nullptr);
}

// Only counts and reports; what an interrupt ends is decided by each wait through its
// breakAtInterrupts. The first one ends a series, a recording or the remote, the second one also
// gives up waiting for pictures. Further ones are counted without a message.
void CCliFrontEnd::Interrupt(int)
{
    ++Interrupts;
    if (Interrupts == 1)
        Output.Error(QStringLiteral("Interrupted: finishing the running work (Ctrl+C again to stop waiting)."));
    else if (Interrupts == 2)
        Output.Error(QStringLiteral("Interrupted again: not waiting any longer."));
    Wake();
}

bool CCliFrontEnd::IsConnected() const
{
    // Session is null until Run has created the cameras, and again while the destructor takes them
    // down.
    return Session && Session->IsConnected();
}

void CCliFrontEnd::ShowMessage(const CUserMessage& message)
{
    Output.Error(message.Caption + QStringLiteral(": ") + message.Text);
}

// Lays the options over the stored settings. It runs before the cameras are created, because the
// module folders, the hook program and the journal file have to be in place when the session opens
// and connects.
void CCliFrontEnd::PrepareSettings()
{
    CAppSettings& settings = App().Settings;

    QStringList folders;
    // Folders given as options come ahead of the stored ones, and the list keeps that order.
    // Relative ones are resolved against the current directory here, so a later change of
    // directory does not move them.
    for (const QString& folder : Options.ModuleDirs)
        folders.append(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (!Options.NoDefaultModuleDirs)
        folders += settings.ModuleFolders;
    settings.ModuleFolders = folders;

    // Folder and prefix are optional values: one that was not given keeps what the settings hold,
    // which is different from one given as empty.
    if (Options.Folder)
        settings.SetImageFolder(QDir::cleanPath(QFileInfo(*Options.Folder).absoluteFilePath()));
    if (Options.Prefix)
        settings.SetImagePrefix(*Options.Prefix);

    // Sidecars only when asked for, with the stored defaults: the values of
    // the window's IPTC dialog are not kept between runs.
    settings.WriteIPTCBibble4 = Options.Sidecar ? 1 : 0;
    settings.WriteIPTCXmp = Options.SidecarXmp ? 1 : 0;
    settings.WriteIPTCXmpNoExt = Options.SidecarXmpNoExt ? 1 : 0;
    if (Options.Sidecar || Options.SidecarXmp || Options.SidecarXmpNoExt)
        settings.CurrentIptc = settings.DefaultIptc;
    // The hook program only when asked for.
    settings.SetHookScript(Options.HookScript);
    settings.SetJournalFile(CliJournalPath(Options));

    // The trigger only when asked for; the duration is the stored one unless
    // given (the series checks it like the window's field).
    settings.TriggerCOMPort = Options.TriggerPort.isEmpty() ? 0 : 1;
    if (!Options.TriggerPort.isEmpty())
        settings.SetUsedCOMPort(Options.TriggerPort);
    if (!Options.TriggerMs.isEmpty()) {
        bool ok = false;
        // Text that is no whole number leaves the stored duration as it is. It is not lost: when a
        // trigger port is given too, RunSeries hands the original text to ReadSeriesFields.
        const int ms = Options.TriggerMs.trimmed().toInt(&ok);
        if (ok)
            settings.DurationTriggerCOMPort = ms;
    }
}

int CCliFrontEnd::Run()
{
    PrepareSettings();
    // Naming a camera needs its serial number alone, so this command returns before any camera is
    // opened, with Cameras and Session still null.
    if (Options.Command == QLatin1String("camera"))
        return RunCameraName();
    Cameras = std::make_unique<CCameraSet>();
    Session = &Cameras->Primary();
    Session->JournalProgram = QStringLiteral("command line");
    // Only a front end that brings pictures in fetches what the journal misses.
    Session->FetchOnConnect = Options.Command == QLatin1String("capture") || Options.Command == QLatin1String("record");
    // Connected before Open and Connect, so that a journal problem found during either of them
    // already reaches standard error.
    connect(Session, &CCaptureSession::JournalProblem, this, [this](const QString& text) { Output.Error(text); });
    Session->SetConsoleLinesToLog(true);
    Session->HookStopOnce = true;
    if (Options.Json) {
        // Standard output carries the session's events alone, from the
        // camera's connection on: the objects the remote's WebSocket sends.
        FollowEvents(*Session);
    }
    Session->Open();
    // Further cameras only when asked for: with one camera in mind nothing
    // changes, whatever else is plugged in.
    // A node runs every camera of the modules found.
    const bool allCameras = Options.Camera == QLatin1String("all") || Options.Command == QLatin1String("node");
    // A camera can be looked up by name, listed or used with others only if the whole set has
    // connected; otherwise the primary session connects alone.
    if (!Options.Camera.isEmpty() || Options.Command == QLatin1String("list") || allCameras)
        Cameras->Connect();
    else
        Session->Connect();

    if (Options.Command == QLatin1String("list"))
        return RunList();
    if (allCameras) {
        for (size_t i = 0; i < Cameras->Count(); ++i) {
            Wire(Cameras->Session(i));
            // The first session has been followed since before it was opened; following it again
            // would print each of its events twice.
            if (Options.Json && i > 0)
                FollowEvents(Cameras->Session(i));
        }
    } else {
        // Without any connection the name is not looked up: serve goes on to wait for a camera,
        // and the other commands end at the check further down with the report that none was
        // found.
        if (!Options.Camera.isEmpty() && IsConnected()) {
            Session = Cameras->Find(Options.Camera);
            if (!Session) {
                // Find has left Session null; it is pointed back at the primary session, so that
                // Session stays usable while Cameras exists.
                Session = &Cameras->Primary();
                Output.Error(QStringLiteral("No camera named %1 is connected; 'shutterlane-cli list' shows the cameras.")
                                 .arg(Options.Camera));
                return kExitNoCamera;
            }
        }
        // Comes after the choice of the camera, so that only the session in use feeds the
        // counters. What a session signalled before this point is not counted.
        Wire(*Session);
    }
    // Stands ahead of the connection check because the remote may start without a camera and wait
    // for one.
    if (Options.Command == QLatin1String("serve"))
        return RunServe();
    // A node without a camera still announces itself, as not ready.
    if (Options.Command == QLatin1String("node"))
        return RunNode();
    if (!IsConnected()) {
        ReportNoCamera();
        return kExitNoCamera;
    }
    // Nothing but the settings' lines: they are read by scripts.
    if (Options.Command == QLatin1String("config")) {
        if (Options.Camera != QLatin1String("all"))
            return RunConfig(*Session, Options.CameraSettings, Output);
        // Each camera's lines under its name; one that refuses a setting
        // does not keep the others from theirs.
        int code = kExitSuccess;
        for (CCaptureSession* camera : UsedCameras()) {
            Output.Line(QStringLiteral("Camera: ") + PrintableText(Cameras->CameraName(*camera)));
            const int result = RunConfig(*camera, Options.CameraSettings, Output);
            // The first failure decides the exit code, and later cameras do not overwrite it:
            // success, bad arguments, capture failure in that order returns bad arguments.
            if (code == kExitSuccess)
                code = result;
        }
        return code;
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Camera: %1").arg(Session->DeviceName()));
    if (Options.Command == QLatin1String("import"))
        return RunImport();
    // Whatever is not capture at this point is run as a recording, the other commands having
    // returned above.
    const int code = Options.Command == QLatin1String("capture")
                         ? (Options.Camera == QLatin1String("all") ? RunReleaseAll() : RunCapture())
                         : RunRecord();
    // Pictures fetched from the card as the camera connected arrive before the end.
    WaitForFetches();
    return code;
}

void CCliFrontEnd::FollowEvents(CCaptureSession& session)
{
    // Events owns the followers. It holds pointers, so a follower stays where it is when the
    // vector grows, and the connection made below remains good.
    Events.push_back(std::make_unique<CSessionEvents>(session));
    CCaptureSession* const s = &session;
    // The number of cameras is asked for at each event and not once here, because the first
    // session is followed before the set has connected.
    connect(Events.back().get(), &CSessionEvents::Event, this, [this, s](QJsonObject event) {
        // With several cameras each event says whose it is.
        if (Cameras->Count() > 1)
            event.insert(QStringLiteral("camera"), Cameras->CameraName(*s));
        Output.Json(JsonLine(event));
    });
}

// Call it once for each session in use; a second call would connect the same signals again and
// count every shot and transfer twice. The handlers keep a pointer to the session, which Cameras
// owns.
void CCliFrontEnd::Wire(CCaptureSession& session)
{
    CCaptureSession* const s = &session;
    connect(s, &CCaptureSession::Released, this, [this](const CJournalRelease& release) {
        // ShotsReleased is the number of pictures FinishSeries expects to arrive. Releases whose
        // source is the camera itself are left out, as are those that failed.
        if (release.Outcome == EReleaseOutcome::Released && release.Source != EReleaseSource::Camera)
            ++ShotsReleased;
    });
    connect(s, &CCaptureSession::FetchedFromCamera, this, [this](uint32_t shots, uint32_t failed) {
        // Fetched pictures have a failure count of their own, which RunImport turns into its exit
        // code; they do not touch the counters of the shots.
        FetchesFailed += failed;
        Output.Line(FetchedText(shots, failed));
        Wake();
    });
    connect(s, &CCaptureSession::TransferBegun, this, [this] {
        // Each sign of life restarts the clock, so the idle limit measures silence and not the
        // length of a transfer: a large file that keeps moving does not run into it.
        Activity.restart();
        Output.Progress(0, 0);
    });
    connect(s, &CCaptureSession::TransferProgress, this, [this](uint32_t done, uint32_t total) {
        Activity.restart();
        Output.Progress(done, total);
    });
    connect(s, &CCaptureSession::TransferEnded, this,
            [this, s](const CTransferResult& result) { OnTransferEnded(result, SavedBy(*s)); });
    connect(&s->Series, &CSeriesRunner::StatusChanged, this, &CCliFrontEnd::OnSeriesStatus);
    connect(&s->Series, &CSeriesRunner::Ended, this, [this] {
        Output.ClearLive();
        Wake();
    });
    connect(s, &CCaptureSession::SourceRemoved, this, [this, s] {
        if (Cameras->Count() > 1)
            Output.Error(QStringLiteral("The camera %1 was disconnected.").arg(Cameras->CameraName(*s)));
        // The waits for pictures also end when the camera is gone; waking them here spares the
        // user the rest of the idle limit.
        Wake();
    });
    connect(&s->Series, &CSeriesRunner::ShotFailed, this, [this](const CCaptureOutcome& outcome) {
        // Read by FinishSeries after the series has ended; any value above 0 makes the run a
        // capture failure.
        ++ShotsFailed;
        for (const CUserMessage& message : CaptureMessages(outcome))
            ShowMessage(message);
    });
}

QString CCliFrontEnd::SavedBy(CCaptureSession& session)
{
    // Empty while there is just one camera, and OnTransferEnded then leaves the camera out of its
    // "Saved" lines.
    return Cameras && Cameras->Count() > 1 ? Cameras->CameraName(session) : QString();
}

int CCliFrontEnd::RunCameraName()
{
    // CameraWords must hold at least three entries, since at() requires an index within the list;
    // the second is the serial number and the third the name.
    const QString serial = Options.CameraWords.at(1).trimmed();
    const QString name = Options.CameraWords.at(2).trimmed();
    // "all" is refused as a name because the camera option uses that word for every camera. An
    // empty name passes and is reported as "no name".
    if (serial.isEmpty() || name == QLatin1String("all")) {
        Output.Error(QStringLiteral("A camera is named by its serial number, and \"all\" is no name."));
        return kExitBadArguments;
    }
    // An empty refusal means that the name can be used. Nothing has been changed up to here, so a
    // refused name leaves the stored ones untouched.
    if (const QString refusal = CCameraSet::NameRefusal(serial, name); !refusal.isEmpty()) {
        Output.Error(refusal);
        return kExitBadArguments;
    }
    CCameraSet::SetCameraName(serial, name);
    // The one setting this command is for: kept for the next runs.
    App().Settings.Save();
    Output.Line(name.isEmpty() ? QStringLiteral("Camera %1: no name").arg(serial)
                               : QStringLiteral("Camera %1: %2").arg(serial, name));
    return kExitSuccess;
}

int CCliFrontEnd::RunReleaseAll()
{
    // File numbers and digits have to be set before the first release, and this place covers all
    // three ways on: resuming, a series and a single release.
    ApplyFileOptions();
    // Each camera that did not release is named, whether one release or a series.
    connect(Cameras.get(), &CCameraSet::ReleasedAll, this, [this](const CReleaseAllResult& result) {
        for (const CCameraReleaseMoment& camera : result.Cameras)
            if (!camera.Outcome.Succeeded()) {
                // Adds up over all releases: a camera that fails on three ticks of a series counts
                // three times. The exit codes only ask whether the number is above 0.
                ++CamerasFailed;
                Output.Error(QStringLiteral("The camera %1 did not release.").arg(camera.Camera));
            }
        for (const auto& [camera, outcome] : result.Refused) {
            ++CamerasFailed;
            Output.Error(QStringLiteral("The camera %1 was not released.").arg(camera));
        }
        Wake();
    });
    if (Options.Resume)
        return RunResume();
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Cameras: %1, released together").arg(Cameras->ConnectedCount()));
    // A series is the first camera's, releasing them all on each tick (with
    // the trigger's pulse), recorded in the journal and resumable like any.
    if (Options.Series)
        return RunSeries();

    // Remembered before releasing, so that the wait can tell the new result from an older one. If
    // the release is over before the wait begins, the higher number is seen at its first check.
    const uint64_t lastNumber = Cameras->LastReleaseAll().Number;
    if (!Cameras->ReleaseAll(EReleaseSource::CommandLine)) {
        for (const auto& [camera, outcome] : Cameras->LastReleaseAll().Refused)
            for (const CUserMessage& message : CaptureMessages(outcome))
                ShowMessage(message);
        return kExitCaptureFailed;
    }
    // No time limit here, since the answer of a camera is no transfer and does not restart the
    // idle clock; a second interrupt still ends the wait.
    WaitUntil([&] { return Cameras->LastReleaseAll().Number > lastNumber; }, -1, 2);
    // Every released picture arrives before the end.
    WaitUntil([&] { return !AnyShotPending(); }, kTransferIdleTimeoutMs, 2);
    // An interrupt decides the exit code ahead of failures here, even a single one that the waits
    // outlasted.
    if (Interrupts > 0)
        return kExitInterrupted;
    // A shot still pending after the wait means that the idle limit ran out before its picture
    // arrived, which counts as a failure like a picture that could not be stored.
    return CamerasFailed > 0 || TransfersFailed > 0 || AnyShotPending() ? kExitCaptureFailed : kExitSuccess;
}

// Cameras that are no longer connected are passed over: their pictures cannot arrive, and counting
// them would hold the wait in RunReleaseAll until its idle limit.
bool CCliFrontEnd::AnyShotPending() const
{
    for (size_t i = 0; i < Cameras->Count(); ++i)
        if (Cameras->Session(i).IsConnected() && Cameras->Session(i).ShotsPending() > 0)
            return true;
    return false;
}

// The factor between the images of a series and the pictures expected: 10 images with 3 connected
// cameras make 30. It is at least 1, so the total does not become 0 when no camera is connected
// any more.
uint32_t CCliFrontEnd::CamerasInSeries() const
{
    return Options.Camera == QLatin1String("all") ? uint32_t(std::max<size_t>(Cameras->ConnectedCount(), 1)) : 1;
}

// Returns at once when nothing is outstanding. Otherwise it ends when all has arrived, the camera
// is gone, the idle limit has passed or a second interrupt came; a caller who needs to know which
// must ask again, as RunImport does.
void CCliFrontEnd::WaitForFetches()
{
    if (Session->FetchesOutstanding() > 0 && IsConnected())
        WaitUntil([this] { return Session->FetchesOutstanding() == 0 || !IsConnected(); }, kTransferIdleTimeoutMs, 2);
}

void CCliFrontEnd::ReportNoCamera()
{
    const unsigned folders = App().Settings.GetModuleFolderCount();
    Output.Error(QStringLiteral("No camera found: no camera module in the %1 module folder%2 searched opened a camera.")
                     .arg(folders)
                     .arg(folders == 1 ? QString() : QStringLiteral("s")));
}

// Folders and module files are printed before the connection is checked, so the list also helps
// when no camera was found.
int CCliFrontEnd::RunList()
{
    const CAppSettings& settings = App().Settings;
    Output.Line(QStringLiteral("Module folders searched, in order:"));
    if (settings.ModuleFolders.isEmpty())
        Output.Line(QStringLiteral("  (none)"));
    for (const QString& folder : settings.ModuleFolders)
        Output.Line(QStringLiteral("  ") + folder + (QFileInfo(folder).isDir() ? QString() : QStringLiteral("  (missing)")));

    Output.Line(QStringLiteral("Module files found:"));
    int found = 0;
    for (const QString& folder : settings.ModuleFolders) {
        const QDir dir(folder);
        // Sorted by name within each folder, the folders in search order. A file the table does
        // not know is listed too, marked as never tried.
        for (const QString& file : dir.entryList({QStringLiteral("*.md3")}, QDir::Files, QDir::Name)) {
            const QString models = CatalogueModels(file);
            Output.Line(QStringLiteral("  ") + dir.filePath(file) +
                        (models.isEmpty() ? QStringLiteral("  (not in the catalogue: never tried)")
                                          : QStringLiteral("  (") + models + QLatin1Char(')')));
            ++found;
        }
    }
    if (found == 0)
        Output.Line(QStringLiteral("  (none)"));

    if (!IsConnected()) {
        Output.Line(QStringLiteral("Camera: none"));
        ReportNoCamera();
        return kExitNoCamera;
    }
    CCaptureSession& session = *Session;
    Output.Line(QStringLiteral("Camera: ") + session.DeviceName());
    Output.Line(QStringLiteral("  Module file: ") + session.ModuleFile + QStringLiteral("  (") +
                CatalogueModels(session.ModuleFile) + QLatin1Char(')'));
    Output.Line(QStringLiteral("  Battery: ") + BatteryText(session.BatteryLevel()));
    Output.Line(QStringLiteral("  Shooting mode: ") + ShootingModeText(session.ShootingMode()));
    Output.Line(QStringLiteral("  Live view: ") + YesNo(session.LiveViewSupported));
    Output.Line(QStringLiteral("  AF-capture: ") + YesNo(session.AfCaptureSupported));
    // Shared by the first camera and the further ones. Without a stable identity the port is
    // shown, since the key by which a name is stored then depends on it.
    auto identityLines = [this](CCaptureSession& camera) {
        const CCameraIdentity identity = Cameras->Identity(camera);
        if (identity.IsStable())
            Output.Line(QStringLiteral("  Serial number: ") + identity.Serial);
        else
            Output.Line(QStringLiteral("  Serial number: none; known by model and port (%1), which does not "
                                       "survive a change of port")
                            .arg(identity.Port.isEmpty() ? QStringLiteral("unknown") : identity.Port));
        const QString name = App().Settings.GetCameraName(identity.Key());
        if (!name.isEmpty())
            Output.Line(QStringLiteral("  Name: ") + name);
    };
    identityLines(session);
    // Starts at 1 because the first session has been printed above: Run calls this method before
    // it looks up a chosen camera, so Session is still the primary one.
    for (size_t i = 1; i < Cameras->Count(); ++i) {
        CCaptureSession& further = Cameras->Session(i);
        if (!further.IsConnected())
            continue;
        Output.Line(QStringLiteral("Camera: ") + further.DeviceName());
        Output.Line(QStringLiteral("  Battery: ") + BatteryText(further.BatteryLevel()));
        identityLines(further);
    }
    return kExitSuccess;
}

// A terminal gets one line redrawn at every report. Elsewhere a line is written only when the
// number taken changes: reports of 2, 3, 3, 3, 4 write one line for 3 and one for 4.
void CCliFrontEnd::OnSeriesStatus(int64_t secondsLeft, uint32_t taken, uint32_t count)
{
    const QString text = SeriesStatusText(secondsLeft, taken, count);
    if (Output.IsTerminal()) {
        Output.Live(text);
        return;
    }
    // Plain lines: once per step of the series, not every tick.
    if (taken != LastStatusTaken) {
        LastStatusTaken = taken;
        Output.Line(text);
    }
}

// TransfersEnded counts the shots that failed to be stored as well, and TransfersFailed is the
// part of it that failed: 10 ended with 1 failed means 9 stored. Both are raised before Wake,
// because the waits test them there.
void CCliFrontEnd::OnTransferEnded(const CTransferResult& result, const QString& camera)
{
    Activity.restart();
    // A picture fetched from the card is no shot of this run.
    if (!result.Fetched)
        ++TransfersEnded;
    if (!result.Complete) {
        if (!result.Fetched)
            ++TransfersFailed;
        Output.Error(QStringLiteral("A picture from the camera could not be stored in the capture folder; it stays on the camera."));
        Wake();
        return;
    }
    // Every file of the shot (a raw file and its JPEG, say), each with its
    // sidecar when one was written.
    for (const CStoredFile& file : result.Files) {
        Output.Line(QStringLiteral("Saved ") + file.Path + QStringLiteral(" (") + CCliOutput::Size(uint64_t(file.Size)) +
                    QLatin1Char(')') + (camera.isEmpty() ? QString() : QStringLiteral(", camera ") + camera));
        for (const QString& sidecar : file.Sidecars)
            Output.Line(QStringLiteral("Saved ") + sidecar);
        // Comes after the lines of the file and its sidecars, so a histogram follows the file it
        // belongs to.
        if (Options.Histogram)
            PrintHistogram(file);
    }
    Wake();
}

// Asks the camera for its image quality, so the answer is only as fresh as the camera's settings:
// with "RAW + JPEG" it gives two names joined by "and", one ending in nef and one in jpg.
QString CCliFrontEnd::ComingFiles()
{
    // The image quality tells the files a shot makes; a camera that does not
    // report it makes files of the extension it delivers.
    QStringList extensions;
    CCameraSetting quality;
    if (Session->Settings.Offered().contains(QStringLiteral("imagequality")) &&
        Session->Settings.Read(QStringLiteral("imagequality"), quality).Ok())
        extensions = QualityExtensions(quality.Value);
    // Reached when the camera does not offer the quality, the reading failed or the text was not
    // understood; the name then carries "*" in place of an extension.
    if (extensions.isEmpty())
        return Session->ComingFileName(QStringLiteral("*"));
    QStringList names;
    for (const QString& extension : extensions)
        names.append(Session->ComingFileName(extension));
    return names.join(QStringLiteral(" and "));
}

void CCliFrontEnd::PrintHistogram(const CStoredFile& file)
{
    // Files of this kind are skipped without a line. A picture that cannot be decoded still gets
    // one, saying "no preview".
    if (file.Kind == EStoredFileKind::Other)
        return;
    // The histogram alone: no copy to show is made.
    const CStoredPicture picture = ReadStoredPicture(file.Path, file.Kind, 0);
    Output.Line(QStringLiteral("Histogram ") + file.Path + QStringLiteral(": ") +
                (picture.Decoded ? HistogramSummary(picture.Histogram) : QStringLiteral("no preview")));
}

// Runs an event loop until done() holds, enough interrupts have come, or nothing has moved for
// idleTimeoutMs. A negative time means no limit, and 0 for breakAtInterrupts ignores interrupts.
// They are counted over the whole run: after one Ctrl+C, a wait that breaks at 1 returns at once.
// The result is done() itself, so false means that the wait was given up.
bool CCliFrontEnd::WaitUntil(const std::function<bool()>& done, int idleTimeoutMs, int breakAtInterrupts,
                             const std::function<void()>& onTick)
{
    // Quiet time from before the wait must not count towards its idle limit.
    Activity.restart();
    auto finished = [&] {
        return done() || (breakAtInterrupts > 0 && Interrupts >= breakAtInterrupts) ||
               (idleTimeoutMs >= 0 && Activity.elapsed() > idleTimeoutMs);
    };
    // What is waited for may have happened already, and then no further signal would come to end
    // the loop.
    if (finished())
        return done();
    QEventLoop loop;
    // What a wait is for mostly arrives as a report of the session (a
    // transfer's end, the series' end, the camera gone) or an interrupt:
    // each of them checks at once. The timer serves the time limits and the
    // live line; without a live line to redraw it wakes the program seldom.
    WakeCheck = [&] {
        if (finished())
            loop.quit();
    };
    QTimer check;
    // The interval is also how late a time limit may be noticed: up to about a quarter of a second
    // without a live line.
    check.setInterval(Output.ShowsLive() ? 20 : 250);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (onTick)
            onTick();
        if (finished())
            loop.quit();
    });
    check.start();
    loop.exec();
    // The function refers to the locals of this call and must be gone before they are. For the
    // same reason waits should not be nested: an inner one replaces the function and clears it,
    // leaving the outer one with its timer alone.
    WakeCheck = nullptr;
    return done();
}

void CCliFrontEnd::Wake()
{
    // Empty outside a wait, so handlers may call Wake at any time. It only ends the loop when the
    // condition is met; an early call does no harm to the wait.
    if (WakeCheck)
        WakeCheck();
}

void CCliFrontEnd::ApplyFileOptions()
{
    // With every camera, every camera's file names.
    const bool all = Options.Camera == QLatin1String("all");
    // For a single camera the loop runs once and takes Session, which need not be the first of the
    // set.
    for (size_t i = 0; i < (all ? Cameras->Count() : 1); ++i) {
        CCaptureSession& session = all ? Cameras->Session(i) : *Session;
        if (Options.Index)
            session.SetNextFileIndex(*Options.Index);
        if (Options.Digits)
            session.SetFileIndexDigits(*Options.Digits);
        // The option can only switch overwriting on; without it the session keeps the state it
        // has.
        if (Options.Overwrite)
            session.SetOverwriteFiles(true);
    }
}

int CCliFrontEnd::RunCapture()
{
    ApplyFileOptions();
    // A resumed series returns before the camera settings are applied, so those given with the
    // options have no part in it.
    if (Options.Resume)
        return RunResume();
    // The camera settings asked for, before the first shot.
    const int settings =
        ApplyCameraSettings(*Session, Options.CameraSettings, Output, [this](const CCameraSetting& setting) {
            Output.Line(QStringLiteral("Camera setting: %1 = %2").arg(setting.Name, PrintableText(setting.Value)));
        });
    // A setting that fails ends the command before any shot; settings made before it stay on the
    // camera.
    if (settings != kExitSuccess)
        return settings;
    // Printed after the settings on purpose of order: ComingFiles reads the image quality, which
    // an assignment may just have changed, and with it the extensions shown.
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Capture folder: %1, next file %2").arg(Session->CaptureFolder(), ComingFiles()));
    return Options.Series ? RunSeries() : RunSingleShot();
}

int CCliFrontEnd::RunSingleShot()
{
    if (!Session->CanCapture()) {
        Output.Error(QStringLiteral("The capture command is not available now."));
        return kExitCaptureFailed;
    }
    // The result of focusing is not looked at; the shot is taken either way and reports its own
    // outcome.
    if (Options.AutoFocus)
        Session->AutoFocus();
    const CCaptureOutcome outcome = Session->Capture();
    if (!outcome.Succeeded()) {
        for (const CUserMessage& message : CaptureMessages(outcome))
            ShowMessage(message);
        return kExitCaptureFailed;
    }

    // One transfer is enough, and a failed one ends the wait too, since TransfersEnded counts
    // both.
    WaitUntil([this] { return TransfersEnded >= 1 || !IsConnected(); }, kTransferIdleTimeoutMs, 2);
    // Nothing arrived, for one of three reasons: a second interrupt, which gets its own exit code,
    // the loss of the camera, or the idle limit.
    if (TransfersEnded == 0) {
        if (Interrupts >= 2)
            return kExitInterrupted;
        Output.Error(IsConnected() ? QStringLiteral("The picture did not arrive from the camera.")
                                   : QStringLiteral("The camera was disconnected."));
        return kExitCaptureFailed;
    }
    if (TransfersFailed > 0)
        return kExitCaptureFailed;
    // The picture is stored here; a single interrupt during the wait did not stop it but still
    // shows in the exit code.
    return Interrupts > 0 ? kExitInterrupted : kExitSuccess;
}

int CCliFrontEnd::RunSeries()
{
    if (!Session->CanStartSeries()) {
        Output.Error(QStringLiteral("The timer command is not available now."));
        return kExitCaptureFailed;
    }
    if (Options.AutoFocus)
        Session->AutoFocus();

    CSeriesRunner& series = Session->Series;
    // Checked before the fields are read, so that a folder problem shows its own messages and ends
    // as a capture failure instead of as bad arguments.
    const CCaptureOutcome folder = Session->CheckCaptureFolder();
    if (!folder.Succeeded()) {
        for (const CUserMessage& message : CaptureMessages(folder))
            ShowMessage(message);
        return kExitCaptureFailed;
    }
    // The values are checked with the window's rules and messages.
    CSeriesFields fields;
    fields.ImageCount = Options.Count;
    fields.Interval = Options.Interval;
    fields.StartDelay = Options.HasDelay ? Options.Delay : QStringLiteral("5");
    // The text as typed is used only when both a port and a duration were given, so that a mistake
    // in it is reported. Otherwise the number from the settings is passed, which PrepareSettings
    // may have replaced.
    fields.TriggerDuration = Options.TriggerPort.isEmpty() || Options.TriggerMs.isEmpty()
                                 ? QString::number(App().Settings.DurationTriggerCOMPort)
                                 : Options.TriggerMs;
    // A start time wins over a delay when both are given; with neither the series starts
    // immediately.
    fields.Start = Options.HasAt ? ESeriesStart::AtTime
                   : Options.HasDelay ? ESeriesStart::AfterDelay
                                      : ESeriesStart::Immediately;
    if (Options.HasAt) {
        fields.StartDate = Options.At.date();
        fields.StartTime = Options.At.time();
    }
    CSeriesPlan plan;
    uint32_t triggerMs = 0;
    // Two steps can refuse: reading the fields, which fills the plan, and Start, which is tried
    // only with a plan that could be read.
    CPlanError refused = ReadSeriesFields(fields, plan, triggerMs);
    if (!refused)
        refused = series.Start(plan);
    // Also covers a series that is not running although nothing was refused; then the hint alone
    // is printed, as there is no error to explain.
    if (refused || !series.IsRunning()) {
        if (refused)
            ShowMessage(PlanErrorMessage(refused));
        Output.Error(QStringLiteral("Run 'shutterlane-cli capture --help' for the series options."));
        return kExitBadArguments;
    }
    // A trigger that does not open is reported but does not end the series.
    if (!Options.TriggerPort.isEmpty() && !series.IsTriggerOpen())
        Output.Error(QStringLiteral("The trigger port %1 could not be opened; the series runs without it.")
                         .arg(Options.TriggerPort));
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Series of %1 images, %2 s apart, started.")
                        .arg(plan.ImageCount)
                        .arg(plan.IntervalSeconds));
    // With every camera in use the total covers all their pictures: a plan of 10 images on 3
    // cameras is reported as "of 30".
    return FinishSeries(plan.ImageCount * CamerasInSeries(), false);
}

int CCliFrontEnd::RunResume()
{
    // A list of this method's own: series below refers into it and stays good while ResumeSeries
    // works on the journal.
    const std::vector<CJournalSeries> interrupted = Session->InterruptedSeries();
    if (interrupted.empty()) {
        Output.Error(QStringLiteral("The journal %1 holds no interrupted series to resume.").arg(Session->Journal.Path()));
        return kExitCaptureFailed;
    }
    // The newest; an older one can no longer be the one the photographer means.
    const CJournalSeries& series = interrupted.back();
    const CResumeResult resumed = Session->ResumeSeries(series.Id);
    if (!resumed.Succeeded()) {
        Output.Error(QStringLiteral("The interrupted series could not be resumed."));
        return kExitCaptureFailed;
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Capture folder: %1, next file %2")
                        .arg(Session->CaptureFolder(), ComingFiles()));
    Output.Line(ResumedText(series, resumed.Missed, resumed.Remaining));
    // Every remaining image was missed while the program was not running, so there is no series to
    // wait for.
    if (resumed.Remaining == 0)
        return kExitSuccess;
    // The total is that of the whole series and not of the rest: 8 pictures stored now for a
    // series of 20 read "8 more of 20".
    return FinishSeries(series.ImageCount * CamerasInSeries(), true);
}

// The common end of new and resumed series: it waits for the last shot, lets the pictures arrive,
// reports and chooses the exit code. The series must have been started by the caller.
int CCliFrontEnd::FinishSeries(uint32_t count, bool resumed)
{
    CSeriesRunner& series = Session->Series;
    // The first interrupt breaks this wait and stops the series below, while the later waits need
    // a second one. That is how Ctrl+C ends the shooting and still lets pictures on their way
    // arrive.
    WaitUntil([&] { return !series.IsRunning(); }, -1, 1);
    if (series.IsRunning()) {
        // Like Ctrl+T in the window: no further shot.
        series.Stop();
        if (!Output.IsQuiet())
            Output.Line(QStringLiteral("Series stopped."));
    }
    Output.ClearLive();
    // The last release of all may still be on its way to the cameras: its
    // shots are counted once every camera has answered.
    WaitUntil([&] { return !Cameras->IsReleasingAll(); }, -1, 2);

    // A failed shot (or folder check) shows its message and ends the series.
    const bool failedShot = ShotsFailed > 0;
    // Copied only after the wait above, because answers to the last release may still raise the
    // counter until then.
    const uint32_t released = ShotsReleased;
    if (TransfersEnded < released && IsConnected()) {
        if (Interrupts > 0 && !Output.IsQuiet())
            Output.Line(QStringLiteral("Waiting for %1 picture(s) still on their way.").arg(released - TransfersEnded));
        WaitUntil([&] { return TransfersEnded >= released || !IsConnected(); }, kTransferIdleTimeoutMs, 2);
    }

    // Cannot fall below zero: OnTransferEnded raises TransfersFailed only for a transfer it has
    // counted in TransfersEnded just before.
    const uint32_t stored = TransfersEnded - TransfersFailed;
    if (!Output.IsQuiet())
        Output.Line((resumed ? QStringLiteral("%1 more of %2 images stored in %3") : QStringLiteral("%1 of %2 images stored in %3"))
                        .arg(stored)
                        .arg(count)
                        .arg(Session->CaptureFolder()));
    // From here the order ranks the outcomes: giving up by a second interrupt, a lost camera,
    // missing pictures, failures, a single interrupt, success. A failed shot followed by one
    // Ctrl+C is therefore a capture failure.
    if (Interrupts >= 2)
        return kExitInterrupted;
    if (!IsConnected()) {
        Output.Error(QStringLiteral("The camera was disconnected."));
        return kExitCaptureFailed;
    }
    if (TransfersEnded < released) {
        Output.Error(QStringLiteral("%1 picture(s) did not arrive from the camera.").arg(released - TransfersEnded));
        return kExitCaptureFailed;
    }
    if (failedShot || TransfersFailed > 0 || CamerasFailed > 0)
        return kExitCaptureFailed;
    return Interrupts > 0 ? kExitInterrupted : kExitSuccess;
}

int CCliFrontEnd::RunImport()
{
    // Number and digits have to be set before the fetch is asked for, as the stored files are
    // named by them.
    if (Options.Index)
        Session->SetNextFileIndex(*Options.Index);
    if (Options.Digits)
        Session->SetFileIndexDigits(*Options.Digits);
    if (!Session->CanListCard()) {
        Output.Error(QStringLiteral("The camera does not list the files on its card: nothing can be imported."));
        return kExitCaptureFailed;
    }
    const CCaptureOutcome folder = Session->CheckCaptureFolder();
    if (!folder.Succeeded()) {
        for (const CUserMessage& message : CaptureMessages(folder))
            ShowMessage(message);
        return kExitCaptureFailed;
    }
    // Seconds since the epoch; 0 stands for no date given.
    const int64_t since = Options.Since.isValid() ? Options.Since.toSecsSinceEpoch() : 0;
    const uint32_t asked = Session->FetchFromCard(Options.ImportAll ? EFetch::All : EFetch::Missing, since);
    // Nothing to ask for is a success, so importing again after everything has arrived does not
    // look like an error to a script.
    if (asked == 0) {
        Output.Line(QStringLiteral("Nothing to fetch: every picture on the card %1 stored.")
                        .arg(Options.ImportAll ? QStringLiteral("is") : QStringLiteral("the journal misses is")));
        return kExitSuccess;
    }
    Output.Line(QStringLiteral("Fetching %1 %2 from the camera's card into %3")
                    .arg(asked)
                    .arg(asked == 1 ? QStringLiteral("shot") : QStringLiteral("shots"))
                    .arg(Session->CaptureFolder()));
    WaitForFetches();
    if (Interrupts >= 2)
        return kExitInterrupted;
    // Still outstanding after the wait, without a second interrupt, means that the idle limit ran
    // out or the camera went away; the message tells which.
    if (Session->FetchesOutstanding() > 0) {
        Output.Error(IsConnected() ? QStringLiteral("%1 shot(s) did not arrive from the camera.").arg(Session->FetchesOutstanding())
                                   : QStringLiteral("The camera was disconnected."));
        return kExitCaptureFailed;
    }
    if (FetchesFailed > 0)
        return kExitCaptureFailed;
    return Interrupts > 0 ? kExitInterrupted : kExitSuccess;
}

// The pointers belong to Cameras and are good as long as it exists. With every camera in use,
// those not connected are left out; a single one is returned without that check, which Run has
// already made.
std::vector<CCaptureSession*> CCliFrontEnd::UsedCameras()
{
    if (Options.Camera != QLatin1String("all"))
        return {Session};
    std::vector<CCaptureSession*> used;
    for (size_t i = 0; i < Cameras->Count(); ++i)
        if (Cameras->Session(i).IsConnected())
            used.push_back(&Cameras->Session(i));
    return used;
}

int CCliFrontEnd::RunRecord()
{
    // Every camera asked for records at once, each into its own folder; a
    // line about one camera of several names it.
    const std::vector<CCaptureSession*> sessions = UsedCameras();
    const bool several = sessions.size() > 1;
    auto of = [&](CCaptureSession& session, const QString& text) {
        return several ? text + QStringLiteral(", camera ") + Cameras->CameraName(session) : text;
    };
    // Switches off only the cameras whose live view is on, so it can be called at any stage, also
    // when just some were started. With say false it is silent, for the case that live view was
    // not yet announced as on.
    auto switchOff = [&](bool say = true) {
        for (CCaptureSession* session : sessions)
            if (session->CameraLiveViewState() == 1)
                session->SwitchLiveViewOff();
        if (say && !Output.IsQuiet())
            Output.Line(QStringLiteral("Live view off."));
    };
    // All cameras are checked before the first is switched on, so one without live view ends the
    // command with nothing to undo.
    for (CCaptureSession* session : sessions) {
        if (!session->CanUseLiveView()) {
            Output.Error(of(*session, QStringLiteral("The camera has no live view.")));
            return kExitCaptureFailed;
        }
    }
    for (CCaptureSession* session : sessions) {
        // Nobody sees a frame here: they go to the recording undecoded.
        session->LiveView.DecodeFrames = false;
        if (session->SwitchLiveViewOn() == CLiveViewRunner::EStart::NotSingleShotMode)
            ShowMessage(LiveViewMessage());
        // The state decides, not the result of switching on: the message about the mode above is
        // shown without ending the command by itself.
        if (session->CameraLiveViewState() != 1) {
            Output.Error(of(*session, QStringLiteral("Live view could not be switched on.")));
            switchOff(false);
            return kExitCaptureFailed;
        }
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Live view on; measuring its frame rate."));

    auto all = [&](auto&& test) { return std::all_of(sessions.begin(), sessions.end(), test); };
    // A clock of its own instead of the idle limit, which any transfer would restart: the wait for
    // the frame rate has a fixed end counted from here.
    QElapsedTimer waiting;
    waiting.start();
    WaitUntil([&] { return all([](CCaptureSession* s) { return s->CanRecord(); }) || waiting.elapsed() > kFrameRateTimeoutMs; },
              -1, 1);

    int result = kExitSuccess;
    if (Interrupts > 0) {
        switchOff();
        return kExitInterrupted;
    }
    for (CCaptureSession* session : sessions) {
        // The wait above also returns when its time is up, so each camera is asked again; one
        // without frames ends the command for all.
        if (!session->CanRecord()) {
            Output.Error(of(*session, QStringLiteral("Live view delivered no frames.")));
            switchOff();
            return kExitCaptureFailed;
        }
    }
    std::vector<QString> files;
    for (CCaptureSession* session : sessions) {
        session->StartRecording();
        // StartRecording is judged by the recorder's state. When one camera fails, the recordings
        // already running are stopped before live view, which feeds them, is switched off.
        if (!session->Recorder.IsRecording()) {
            for (CCaptureSession* started : sessions)
                if (started->Recorder.IsRecording())
                    StopRecordLiveView(started->Recorder);
            switchOff();
            return kExitCaptureFailed;
        }
        // Added in the order of sessions; the report below finds the file of a session by the same
        // index.
        files.push_back(session->Recorder.GetFileName());
        if (!Output.IsQuiet())
            Output.Line(QStringLiteral("Recording to ") + files.back());
    }
    // Rounded to whole milliseconds: 2.5 seconds become 2500.
    const qint64 lengthMs = std::llround(Options.Seconds * 1000.0);
    QElapsedTimer recording;
    recording.start();
    // Wakes the wait when the time is up; by its own timer alone it could notice the end as much
    // as 250 ms late and record longer than asked.
    QTimer::singleShot(int(lengthMs), this, &CCliFrontEnd::Wake);
    qint64 shownTenth = -1;
    WaitUntil(
        [&] {
            // One recorder that stops by itself ends the recording of all cameras.
            return recording.elapsed() >= lengthMs || !all([](CCaptureSession* s) { return s->Recorder.IsRecording(); });
        },
        -1, 1, [&] {
            // The tick comes more often than the text changes: 1234 ms and 1290 ms both give tenth
            // 12, and the second is not drawn. The start value -1 makes sure that the first tick
            // draws.
            const qint64 tenth = recording.elapsed() / 100;
            if (tenth == shownTenth)
                return;
            shownTenth = tenth;
            QStringList rates;
            for (CCaptureSession* session : sessions)
                rates << QString::number(session->LiveView.LiveViewFps.load(), 'f', 1);
            Output.Live(QStringLiteral("Recording %1 of %2 s, live view %3 fps")
                            .arg(double(recording.elapsed()) / 1000.0, 0, 'f', 1)
                            .arg(Options.Seconds, 0, 'f', 1)
                            .arg(rates.join(QLatin1Char('/'))));
        });
    // Taken once before any recorder is stopped, so the time needed to close the files does not
    // lower the frames per second.
    const double seconds = double(recording.elapsed()) / 1000.0;
    for (size_t i = 0; i < sessions.size(); ++i) {
        CCaptureSession& session = *sessions[i];
        // Must be read before the recorder is stopped below, or every recording would look as if
        // it had ended early.
        const bool stoppedEarly = !session.Recorder.IsRecording();
        const double measured = session.LiveView.LiveViewFps;
        StopRecordLiveView(session.Recorder);
        Output.ClearLive();
        const QString& file = files[i];
        // Counted in the file after the recorder has been stopped, so the number tells what was
        // stored and not what was sent. 150 frames in 5.0 s are reported as 30.0 frames per
        // second.
        const int64_t frames = CountAviFrames(file);
        if (!Output.IsQuiet()) {
            Output.Line(of(session, QStringLiteral("Frames recorded: %1 in %2 s (%3 frames per second)")
                                        .arg(frames)
                                        .arg(seconds, 0, 'f', 1)
                                        .arg(frames > 0 && seconds > 0 ? double(frames) / seconds : 0.0, 0, 'f', 1)));
            Output.Line(of(session, QStringLiteral("Measured live view frame rate: %1 fps").arg(measured, 0, 'f', 1)));
            Output.Line(of(session, QStringLiteral("Saved ") + file));
        }
        int outcome = kExitSuccess;
        // Takes in both an empty recording, 0, and a file that could not be read as an AVI, -1.
        if (frames <= 0) {
            Output.Error(QStringLiteral("The recording holds no frames: ") + file);
            outcome = kExitCaptureFailed;
        } else if (stoppedEarly) {
            Output.Error(of(session, QStringLiteral("The recording stopped early.")));
            outcome = kExitCaptureFailed;
        } else if (Interrupts > 0) {
            outcome = kExitInterrupted;
        }
        // The first outcome other than success is kept, while the loop goes on to stop and report
        // the remaining recordings.
        if (result == kExitSuccess)
            result = outcome;
    }
    switchOff();
    return result;
}

int CCliFrontEnd::RunServe()
{
    const CAppSettings& settings = App().Settings;
    ApplyFileOptions();
    // Nobody looks at a decoded picture here: the viewers get the camera's JPEG.
    Session->LiveView.DecodeFrames = false;

    CRemoteService::COptions remote;
    // Address, certificate and key are each decided separately: what an option leaves empty comes
    // from the stored settings.
    remote.Address = Options.Listen.isEmpty() ? settings.GetRemoteAddress() : Options.Listen;
    remote.CertificateFile = Options.TlsCertificate.isEmpty() ? settings.GetRemoteCertificate() : Options.TlsCertificate;
    remote.KeyFile = Options.TlsKey.isEmpty() ? settings.GetRemoteKey() : Options.TlsKey;
    QString error;
    // Renewed before the service starts, because the link printed below holds the token. A failure
    // ends the command with nothing started.
    if (Options.NewToken) {
        CRemoteTokenStore store(remote.TokenFile);
        CRemoteTokens tokens;
        if (!store.Renew(tokens, error)) {
            Output.Error(error);
            return kExitFailure;
        }
    }
    CRemoteService service(*Session);
    service.CameraSet = Cameras.get();
    if (!service.Start(remote, error)) {
        Output.Error(error);
        return kExitFailure;
    }
    if (Options.Json) {
        // The links go out as an event object, so that standard output remains JSON throughout for
        // a program reading it.
        Output.Json(JsonLine(CSessionEvents::Make(
            ESessionEvent::Remote, {{QStringLiteral("link"), service.Link()}, {QStringLiteral("view"), service.ViewLink()}})));
    } else {
        Output.Line(QStringLiteral("Camera: %1").arg(IsConnected() ? Session->DeviceName() : QStringLiteral("none yet")));
        Output.Line(QStringLiteral("Remote access: open this link on the phone or tablet (it holds the access token):"));
        Output.Line(service.Link());
        Output.Line(QStringLiteral("Live view for video tools (the status, the live view and the pictures only):"));
        Output.Line(service.ViewLink());
        Output.Line(QStringLiteral("Ctrl+C ends the remote."));
    }
    if (!IsConnected())
        Output.Error(QStringLiteral("No camera yet: the remote waits for one to be connected."));

    // A camera plugged in later is found as the window finds it.
    CDeviceMonitor devices;
    // Other device events are ignored. The monitor is local, so the connection ends with this
    // method.
    connect(&devices, &CDeviceMonitor::DeviceChanged, this, [this](int eventType) {
        if (IsCameraSearchEvent(eventType))
            Session->OnDeviceChanged();
    });
    // The condition never holds and there is no time limit, so the first interrupt is what ends
    // this wait; the event loop inside it is what keeps the remote running.
    WaitUntil([] { return false; }, -1, 1);
    service.Stop();
    // Ctrl+C and SIGTERM are how a server is ended: no failure.
    return kExitSuccess;
}
