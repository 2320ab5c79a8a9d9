#include "cli/CliFrontEnd.h"

#include "app/AppContext.h"
#include "camera/CameraModuleTable.h"
#include "camera/NKCamControl.h"
#include "cli/AviFrames.h"
#include "resources/Resources.h"
#include "view/FormIds.h"
#include "view/ShutterlaneView.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

// ---------------------------------------------------------------------------
// Form

void CCliForm::SetText(int id, const QString& text)
{
    CMemoryForm::SetText(id, text);
    if (!Watching)
        return;
    if (id == IDC_TIMER_INFO && TimerInfoChanged)
        TimerInfoChanged(text);
    else if (id == IDC_NEXT_INDEX && TransferEnded)
        TransferEnded();
}

void CCliForm::SetEnabled(int id, bool enabled)
{
    CMemoryForm::SetEnabled(id, enabled);
    if (Watching && id == IDC_TRANSFER_PROGRESS && enabled && TransferBegun)
        TransferBegun();
}

void CCliForm::SetPosition(int id, int position)
{
    CMemoryForm::SetPosition(id, position);
    if (Watching && id == IDC_TRANSFER_PROGRESS && position > 0 && TransferProgress)
        TransferProgress(position, At(id).High);
}

// ---------------------------------------------------------------------------
// Front end

namespace {

QString YesNo(int32_t value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString CatalogueModels(const QString& moduleFile)
{
    for (const CCameraModuleEntry& row : CameraModuleTable)
        if (moduleFile == QLatin1String(row.ModuleFile))
            return QString::fromLatin1(row.Cameras);
    return QString();
}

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
    SetPrompt(&PromptSink);
    Form.TimerInfoChanged = [this](const QString& text) { OnTimerInfo(text); };
    Form.TransferBegun = [this] {
        Activity.restart();
        Output.Progress(0, 0);
    };
    Form.TransferProgress = [this](int done, int total) {
        Activity.restart();
        Output.Progress(uint64_t(done), uint64_t(total));
    };
    Form.TransferEnded = [this] { OnTransferEnded(); };
    Activity.start();
}

CCliFrontEnd::~CCliFrontEnd()
{
    if (View) {
        View->OnDestroy();
        View.reset();
    }
    Output.ClearLive();
    if (&Prompt() == &PromptSink)
        SetPrompt(nullptr);
}

void CCliFrontEnd::Interrupt(int)
{
    ++Interrupts;
    if (Interrupts == 1)
        Output.Error(QStringLiteral("Interrupted: finishing the running work (Ctrl+C again to stop waiting)."));
    else if (Interrupts == 2)
        Output.Error(QStringLiteral("Interrupted again: not waiting any longer."));
}

bool CCliFrontEnd::IsConnected() const
{
    return View && View->CamControl.IsSourceSelected();
}

void CCliFrontEnd::PrepareSettings()
{
    CAppSettings& settings = App().Settings;

    QStringList folders;
    for (const QString& folder : Options.ModuleDirs)
        folders.append(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (!Options.NoDefaultModuleDirs)
        folders += settings.ModuleFolders;
    settings.ModuleFolders = folders;

    if (Options.Folder)
        settings.SetImageFolder(QDir::cleanPath(QFileInfo(*Options.Folder).absoluteFilePath()));
    if (Options.Prefix)
        settings.SetImagePrefix(*Options.Prefix);

    // Sidecars only when asked for, with the stored defaults: the values of
    // the window's IPTC dialog are not kept between runs.
    settings.WriteIPTCBibble4 = Options.Sidecar ? 1 : 0;
    if (Options.Sidecar)
        settings.CurrentIptc = settings.DefaultIptc;

    // The trigger only when asked for; the duration is the stored one unless
    // given (the series checks it like the window's field).
    settings.TriggerCOMPort = Options.TriggerPort.isEmpty() ? 0 : 1;
    if (!Options.TriggerPort.isEmpty())
        settings.SetUsedCOMPort(Options.TriggerPort);
    if (!Options.TriggerMs.isEmpty()) {
        bool ok = false;
        const int ms = Options.TriggerMs.trimmed().toInt(&ok);
        if (ok)
            settings.DurationTriggerCOMPort = ms;
    }
}

int CCliFrontEnd::Run()
{
    PrepareSettings();
    View = std::make_unique<CShutterlaneView>(Form);
    View->OnInitialUpdate();
    Form.Watching = true;
    SavedBefore = View->CamControl.ImagesSaved;

    if (Options.Command == QLatin1String("list"))
        return RunList();
    if (!IsConnected()) {
        ReportNoCamera();
        return kExitNoCamera;
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Camera: %1").arg(View->CamControl.GetDeviceName()));
    if (Options.Command == QLatin1String("capture"))
        return RunCapture();
    return RunRecord();
}

void CCliFrontEnd::ReportNoCamera()
{
    const unsigned folders = App().Settings.GetModuleFolderCount();
    Output.Error(QStringLiteral("No camera found: no camera module in the %1 module folder%2 searched opened a camera.")
                     .arg(folders)
                     .arg(folders == 1 ? QString() : QStringLiteral("s")));
}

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
    CNKCamControl& camera = View->CamControl;
    Output.Line(QStringLiteral("Camera: ") + camera.GetDeviceName());
    Output.Line(QStringLiteral("  Module file: ") + View->ModuleFile + QStringLiteral("  (") +
                CatalogueModels(View->ModuleFile) + QLatin1Char(')'));
    Output.Line(QStringLiteral("  Battery: ") + Form.GetText(IDC_BATTERY_TEXT));
    Output.Line(QStringLiteral("  Shooting mode: ") + ShootingModeText(camera.GetShootingMode()));
    Output.Line(QStringLiteral("  Live view: ") + YesNo(View->LiveViewSupported));
    Output.Line(QStringLiteral("  AF-capture: ") + YesNo(View->AfCaptureSupported));
    return kExitSuccess;
}

void CCliFrontEnd::OnTimerInfo(const QString& text)
{
    if (text.isEmpty()) {
        Output.ClearLive();
        return;
    }
    if (Output.IsTerminal()) {
        Output.Live(text);
        return;
    }
    // Plain lines: once per step of the series, not every tick.
    const int cut = text.indexOf(QStringLiteral("sec. "));
    const QString key = cut < 0 ? text : text.mid(cut);
    if (key != LastStatusKey) {
        LastStatusKey = key;
        Output.Line(text);
    }
}

void CCliFrontEnd::OnTransferEnded()
{
    Activity.restart();
    ++TransfersEnded;
    const uint32_t saved = View->CamControl.ImagesSaved;
    if (saved > SavedBefore) {
        SavedBefore = saved;
        // Every file of the shot (a raw file and its JPEG, say), each with
        // its sidecar when one was written.
        QStringList files = GetFilesOfLastPoll();
        if (files.isEmpty())
            files.append(Form.GetText(IDC_LAST_PATH));
        for (const QString& path : files) {
            Output.Line(QStringLiteral("Saved ") + path + QStringLiteral(" (") +
                        CCliOutput::Size(uint64_t(QFileInfo(path).size())) + QLatin1Char(')'));
            if (App().Settings.WriteIPTCBibble4 == 1 && QFileInfo::exists(path + QStringLiteral(".bib")))
                Output.Line(QStringLiteral("Saved ") + path + QStringLiteral(".bib"));
        }
    } else {
        ++TransfersFailed;
        Output.Error(QStringLiteral("A picture from the camera could not be stored in the capture folder; it stays on the camera."));
    }
}

bool CCliFrontEnd::WaitUntil(const std::function<bool()>& done, int idleTimeoutMs, int breakAtInterrupts,
                             const std::function<void()>& onTick)
{
    Activity.restart();
    auto finished = [&] {
        return done() || (breakAtInterrupts > 0 && Interrupts >= breakAtInterrupts) ||
               (idleTimeoutMs >= 0 && Activity.elapsed() > idleTimeoutMs);
    };
    if (finished())
        return done();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (onTick)
            onTick();
        if (finished())
            loop.quit();
    });
    check.start();
    loop.exec();
    return done();
}

int CCliFrontEnd::RunCapture()
{
    CNKCamControl& camera = View->CamControl;
    if (Options.Index)
        camera.SetNextFileIndex(*Options.Index);
    if (Options.Digits)
        camera.SetFileIndexDigits(*Options.Digits);
    if (Options.Overwrite) {
        camera.OverwriteFiles = true;
        Form.SetChecked(IDC_OVERWRITE, true);
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Capture folder: %1, next file %2")
                        .arg(camera.GetCaptureFolder(), camera.GetSampleFileName(QStringLiteral("nef"))));
    return Options.Series ? RunSeries() : RunSingleShot();
}

int CCliFrontEnd::RunSingleShot()
{
    if (!View->IsCommandEnabled(ID_CAMERA_CAPTURE)) {
        Output.Error(QStringLiteral("The capture command is not available now."));
        return kExitCaptureFailed;
    }
    if (Options.AutoFocus)
        View->OnCommand(ID_CAMERA_AF);
    const int errors = PromptSink.Errors;
    View->OnCommand(ID_CAMERA_CAPTURE);
    if (PromptSink.Errors > errors)
        return kExitCaptureFailed;

    WaitUntil([this] { return TransfersEnded >= 1 || !IsConnected(); }, kTransferIdleTimeoutMs, 2);
    if (TransfersEnded == 0) {
        if (Interrupts >= 2)
            return kExitInterrupted;
        Output.Error(IsConnected() ? QStringLiteral("The picture did not arrive from the camera.")
                                   : QStringLiteral("The camera was disconnected."));
        return kExitCaptureFailed;
    }
    if (TransfersFailed > 0)
        return kExitCaptureFailed;
    return Interrupts > 0 ? kExitInterrupted : kExitSuccess;
}

int CCliFrontEnd::RunSeries()
{
    const bool atTime = Options.HasAt;
    Form.SetText(IDC_SERIES_COUNT, Options.Count);
    Form.SetText(IDC_INTERVAL, Options.Interval);
    Form.SetChecked(IDC_START_IMMEDIATELY, !Options.HasDelay && !atTime);
    Form.SetChecked(IDC_START_AFTER, Options.HasDelay);
    Form.SetChecked(IDC_START_AT, atTime);
    if (Options.HasDelay)
        Form.SetText(IDC_START_DELAY, Options.Delay);
    if (atTime) {
        Form.At(IDC_START_DATE).Date = Options.At.date();
        Form.At(IDC_START_TIME).Time = Options.At.time();
    }
    if (!Options.TriggerPort.isEmpty()) {
        Form.SetChecked(IDC_TRIGGER, true);
        if (!Options.TriggerMs.isEmpty())
            Form.SetText(IDC_TRIGGER_DURATION, Options.TriggerMs);
    }

    if (!View->IsCommandEnabled(ID_CAMERA_TIMER)) {
        Output.Error(QStringLiteral("The timer command is not available now."));
        return kExitCaptureFailed;
    }
    if (Options.AutoFocus)
        View->OnCommand(ID_CAMERA_AF);

    const int warnings = PromptSink.Warnings;
    const int errors = PromptSink.Errors;
    View->OnCommand(ID_CAMERA_TIMER);
    if (!View->TimerRunning) {
        // A refused field value or start time is a bad argument; a refused
        // capture folder a capture failure.
        if (PromptSink.Warnings > warnings || PromptSink.LastText == QLatin1String("Invalid start time!") ||
            PromptSink.LastText == QLatin1String("Invalid argument.")) {
            Output.Error(QStringLiteral("Run 'shutterlane-cli capture --help' for the series options."));
            return kExitBadArguments;
        }
        return PromptSink.Errors > errors ? kExitCaptureFailed : kExitBadArguments;
    }
    if (!Options.TriggerPort.isEmpty() && !View->SerialPort.IsOpen())
        Output.Error(QStringLiteral("The trigger port %1 could not be opened; the series runs without it.")
                         .arg(Options.TriggerPort));
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Series of %1 images, %2 s apart, started.")
                        .arg(View->ImageCount)
                        .arg(View->IntervalSeconds));

    WaitUntil([this] { return View->TimerRunning == 0; }, -1, 1);
    if (View->TimerRunning) {
        // Like Ctrl+T in the window: no further shot.
        View->OnCommand(ID_CAMERA_TIMER);
        if (!Output.IsQuiet())
            Output.Line(QStringLiteral("Series stopped."));
    }
    Output.ClearLive();

    const uint32_t ticks = View->ImageCount - View->ShotsRemaining;
    // A failed shot (or folder check) shows its message and ends the series.
    const bool failedShot = PromptSink.Errors > errors;
    const uint32_t released = ticks - (failedShot && ticks > 0 ? 1 : 0);
    if (TransfersEnded < released && IsConnected()) {
        if (Interrupts > 0 && !Output.IsQuiet())
            Output.Line(QStringLiteral("Waiting for %1 picture(s) still on their way.").arg(released - TransfersEnded));
        WaitUntil([&] { return TransfersEnded >= released || !IsConnected(); }, kTransferIdleTimeoutMs, 2);
    }

    const uint32_t stored = TransfersEnded - TransfersFailed;
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("%1 of %2 images stored in %3")
                        .arg(stored)
                        .arg(View->ImageCount)
                        .arg(View->CamControl.GetCaptureFolder()));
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
    if (failedShot || TransfersFailed > 0)
        return kExitCaptureFailed;
    return Interrupts > 0 ? kExitInterrupted : kExitSuccess;
}

int CCliFrontEnd::RunRecord()
{
    if (!View->IsCommandEnabled(ID_CAMERA_LIVEVIEW)) {
        Output.Error(QStringLiteral("The camera has no live view."));
        return kExitCaptureFailed;
    }
    View->OnCommand(ID_CAMERA_LIVEVIEW);
    if (View->CamControl.GetLiveViewState() != 1) {
        Output.Error(QStringLiteral("Live view could not be switched on."));
        return kExitCaptureFailed;
    }
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Live view on; measuring its frame rate."));

    QElapsedTimer waiting;
    waiting.start();
    WaitUntil([&] { return View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW) || waiting.elapsed() > kFrameRateTimeoutMs; },
              -1, 1);

    int result = kExitSuccess;
    if (Interrupts > 0) {
        result = kExitInterrupted;
    } else if (!View->IsCommandEnabled(ID_FILE_RECORDLIVEVIEW)) {
        Output.Error(QStringLiteral("Live view delivered no frames."));
        result = kExitCaptureFailed;
    } else {
        View->OnCommand(ID_FILE_RECORDLIVEVIEW);
        if (!View->Recorder.IsRecording()) {
            result = kExitCaptureFailed;
        } else {
            const QString file = View->Recorder.GetFileName();
            if (!Output.IsQuiet())
                Output.Line(QStringLiteral("Recording to ") + file);
            const qint64 lengthMs = std::llround(Options.Seconds * 1000.0);
            QElapsedTimer recording;
            recording.start();
            qint64 shownTenth = -1;
            WaitUntil([&] { return recording.elapsed() >= lengthMs || !View->Recorder.IsRecording(); }, -1, 1, [&] {
                const qint64 tenth = recording.elapsed() / 100;
                if (tenth != shownTenth) {
                    shownTenth = tenth;
                    Output.Live(QStringLiteral("Recording %1 of %2 s, live view %3 fps")
                                    .arg(double(recording.elapsed()) / 1000.0, 0, 'f', 1)
                                    .arg(Options.Seconds, 0, 'f', 1)
                                    .arg(View->LiveViewFps.load(), 0, 'f', 1));
                }
            });
            const bool stoppedEarly = !View->Recorder.IsRecording();
            const double seconds = double(recording.elapsed()) / 1000.0;
            const double measured = View->LiveViewFps;
            View->OnCommand(ID_FILE_STOPRECORDLIVEVIEW);
            Output.ClearLive();
            const int64_t frames = CountAviFrames(file);
            if (!Output.IsQuiet()) {
                Output.Line(QStringLiteral("Frames recorded: %1 in %2 s (%3 frames per second)")
                                .arg(frames)
                                .arg(seconds, 0, 'f', 1)
                                .arg(frames > 0 && seconds > 0 ? double(frames) / seconds : 0.0, 0, 'f', 1));
                Output.Line(QStringLiteral("Measured live view frame rate: %1 fps").arg(measured, 0, 'f', 1));
                Output.Line(QStringLiteral("Saved ") + file);
            }
            if (frames <= 0) {
                Output.Error(QStringLiteral("The recording holds no frames: ") + file);
                result = kExitCaptureFailed;
            } else if (stoppedEarly) {
                Output.Error(QStringLiteral("The recording stopped early."));
                result = kExitCaptureFailed;
            } else if (Interrupts > 0) {
                result = kExitInterrupted;
            }
        }
    }
    if (View->CamControl.GetLiveViewState() == 1)
        View->OnCommand(ID_CAMERA_LIVEVIEW);
    if (!Output.IsQuiet())
        Output.Line(QStringLiteral("Live view off."));
    return result;
}
