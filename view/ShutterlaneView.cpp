/*
 * Joins the main form to the camera, the live view recorder and a serial trigger port. Commands
 * and timer ticks change the state here, and the camera's transfer events come back as calls that
 * refresh the form. A capture series takes its shots through the same OnCameraCapture as the
 * command. Live view frames come from a worker thread that shares LiveViewImage under its lock,
 * and pulse ends share the serial port under PortLock. OnInitialUpdate has to run before the
 * periodic timers do any work; the destructor cancels pulses and joins the worker.
 */
#include "view/ShutterlaneView.h"

#include "app/AppContext.h"
#include "app/Clock.h"
#include "app/Messages.h"
#include "app/Prompt.h"
#include "camera/CameraModuleTable.h"
#include "camera/DeviceInit.h"
#include "camera/LiveViewFrame.h"
#include "recorder/LiveViewRecording.h"
#include "resources/Resources.h"
#include "view/ViewForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#include <boost/filesystem.hpp>

#include <chrono>
#include <climits>

namespace {

const QString kNoDevice = QStringLiteral("- No device selected -");

// Colours are written as 0xRRGGBB: kRed is 0xE7 red, 0x10 green and 0x15 blue.
constexpr uint32_t kGreen = 0x37C316;
constexpr uint32_t kRed = 0xE71015;
constexpr uint32_t kOrange = 0xF27903;
constexpr uint32_t kYellow = 0xF3F018;
constexpr uint32_t kBarBackground = 0xDCDCDC;

// The standard decimal conversion of a text field: leading blanks and a sign,
// then digits up to the first other character; 0 without digits.
long long LeadingInteger(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // Digits are read up to the first other character, so "12ab" gives 12. Callers narrow the
    // result to 32 bits themselves.
    return std::strtoll(bytes.constData(), nullptr, 10);
}

// Messages of the form's field checks, as the platform words them.
void ShowFieldWarning(const QString& text)
{
    Prompt().Show(text, QStringLiteral("Shutterlane"), PromptIcon::Warning, PromptButtons::Ok);
}

QString RangeMessage(unsigned long long low, unsigned long long high)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

// Reads an unsigned field: digits with optional surrounding blanks.
bool ReadUnsignedField(const QString& text, unsigned long long low, unsigned long long high, uint32_t& value)
{
    // Two different messages can come from here: with limits 1 and 432000, "500000" gets the range
    // message, but "5000000000" exceeds 32 bits and gets the one about a positive integer. value
    // is written only on success.
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qulonglong number = trimmed.toULongLong(&ok, 10);
    // A leading plus sign is refused explicitly, since the conversion itself would accept it; a
    // minus sign already makes the conversion fail.
    if (!ok || trimmed.startsWith(QLatin1Char('+')) || number > UINT32_MAX) {
        ShowFieldWarning(QStringLiteral("Please enter a positive integer."));
        return false;
    }
    if (number < low || number > high) {
        ShowFieldWarning(RangeMessage(low, high));
        return false;
    }
    value = uint32_t(number);
    return true;
}

} // namespace

CShutterlaneView::CShutterlaneView(IViewForm& form, QObject* parent) : QObject(parent), Form(form)
{
    // Only the periods are set here. OnInitialUpdate starts the periodic timers, and StartTimer
    // starts the capture timer.
    UpdateControlsTimer.setInterval(kUpdateControlsPeriodMs);
    CaptureTimer.setInterval(kCapturePeriodMs);
    BatteryTimer.setInterval(kBatteryPeriodMs);
    CameraPollTimer.setInterval(kCameraPollPeriodMs);
    DeviceChangeDelay.setInterval(1000);
    // Fires once per start, so a device change leads to one retry and not to a repeating one.
    DeviceChangeDelay.setSingleShot(true);
    connect(&UpdateControlsTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_UPDATE_CONTROLS); });
    connect(&CaptureTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_CAPTURE); });
    connect(&BatteryTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_BATTERY); });
    connect(&CameraPollTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_CAMERA_POLL); });
    connect(&DeviceChangeDelay, &QTimer::timeout, this, &CShutterlaneView::RetryDeviceAfterChange);
}

CShutterlaneView::~CShutterlaneView()
{
    // No pulse end may run once the port and the view are gone.
    CancelPendingPulse();
    PulseTimers.CancelAll();
    // The worker uses this object's members, and destroying a std::thread that is still joinable
    // ends the program. This join has no time limit.
    JoinLiveViewWorker();
    // Another view may have registered itself meanwhile; its registration is left alone.
    if (GetCamControlEvents() == this)
        SetCamControlEvents(nullptr);
}

// ---------------------------------------------------------------------------
// Initial update and destruction

void CShutterlaneView::OnInitialUpdate()
{
    // Filling the fields must not reach their change handlers: the duration
    // field's first text would otherwise overwrite the stored duration.
    SuppressNotifications = 1;
    Form.SetText(IDC_SERIES_COUNT, QString::number(ImageCount));
    Form.SetText(IDC_INTERVAL, QString::number(IntervalSeconds));
    Form.SetText(IDC_START_DELAY, QString::number(StartDelaySeconds));
    Form.SetText(IDC_TRIGGER_DURATION, QString::number(TriggerDurationField));
    Form.SetChecked(IDC_START_IMMEDIATELY, StartMode == 0);
    Form.SetChecked(IDC_START_AFTER, StartMode == 1);
    Form.SetChecked(IDC_START_AT, StartMode == 2);

    Form.SetVisible(IDC_LIVEVIEW, false);

    // Registered before the module and the device are opened, so an event raised from then on
    // finds this view.
    SetCamControlEvents(this);

    CAppSettings& settings = App().Settings;
    CamControl.SetFilePrefix(settings.GetImagePrefix());
    CamControl.SetCaptureFolder(settings.GetImageFolder());

    Form.SetRange(IDC_SERIES_COUNT_SPIN, 1, 10000);
    Form.SetRange(IDC_INTERVAL_SPIN, 5, 432000);

    Form.SetText(IDC_LAST_PATH, QString());
    Form.SetText(IDC_TIMER_INFO, QString());

    CaptureFolderText = CamControl.GetCaptureFolder();
    Form.SetText(IDC_FILE_PREFIX, CamControl.GetFilePrefix());
    Form.SetText(IDC_CAPTURE_FOLDER, CaptureFolderText);
    Form.SetText(IDC_NEXT_INDEX, QStringLiteral("0001"));
    Form.SetChecked(IDC_WRITE_IPTC, settings.WriteIPTCBibble4 != 0);
    Form.SetText(IDC_SAMPLE, CamControl.GetSampleFileName(QStringLiteral("nef")));

    // The first table row is the default. It stays in use when the stored index is negative or
    // beyond the table.
    ModuleFile = QString::fromLatin1(CameraModuleTable[0].ModuleFile);
    RememberedLiveView = RememberedAfCapture = 0;
    if (settings.LastModelIndex >= 0 && size_t(settings.LastModelIndex) < CameraModuleTable.size()) {
        const CCameraModuleEntry& row = CameraModuleTable[size_t(settings.LastModelIndex)];
        ModuleFile = QString::fromLatin1(row.ModuleFile);
        RememberedLiveView = row.LiveView ? 1 : 0;
        RememberedAfCapture = row.AfCapture ? 1 : 0;
    }

    Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + kNoDevice);

    // A result of 0 is success. The remembered abilities then hold until InitDevice brings those
    // of the connected device.
    if (CamControl.OpenModule(CAppSettings::GetAppFolder() + QStringLiteral("/mod/") + ModuleFile) == 0) {
        LiveViewSupported = RememberedLiveView;
        AfCaptureSupported = RememberedAfCapture;
    }

    Form.SetChecked(IDC_TRIGGER, settings.TriggerCOMPort != 0);
    // Replaces the text set from TriggerDurationField above with the stored duration. ReadFields
    // later takes its value from this text.
    Form.SetText(IDC_TRIGGER_DURATION, QString::number(settings.DurationTriggerCOMPort));

    // Sets the enabled states at once instead of leaving them wrong until the first tick.
    UpdateTimerControls();

    UpdateControlsTimer.start();
    BatteryTimer.start();
    CameraPollTimer.start();

    // No message on failure here, unlike the connect command: starting without a camera is an
    // ordinary case and leaves the "no device" label.
    if (InitDevice() == 0)
        ShowDeviceLabel();

    Form.SetVisible(IDC_LIVEVIEW, true);
    UpdateBatteryDisplay();

    // From here on, changes of the fields reach the camera control and the settings again.
    SuppressNotifications = 0;
}

void CShutterlaneView::OnDestroy()
{
    UpdateControlsTimer.stop();
    BatteryTimer.stop();
    // Each step has a try block of its own, so a camera call that throws does not keep the later
    // steps from running.
    try {
        // OnLiveView is a toggle and is called only while live view is on. The worker has to be
        // told to stop before the source is released and the module closed under it.
        if (IsLiveViewOn())
            OnLiveView();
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
    CaptureTimer.stop();
    CameraPollTimer.stop();
    DeviceChangeDelay.stop();
}

// ---------------------------------------------------------------------------
// Commands

bool CShutterlaneView::IsLiveViewOn() const
{
    // Only reads the state; the cast is needed because GetLiveViewState is not a const method.
    return const_cast<CNKCamControl&>(CamControl).GetLiveViewState() != 0;
}

bool CShutterlaneView::IsRecording() const
{
    return Recorder.IsRecording();
}

void CShutterlaneView::OnCommand(int id)
{
    switch (id) {
    case ID_CAMERA_CONNECT:
        if (InitDevice() != 0)
            ShowError(QStringLiteral("Can't select source!"));
        else
            ShowDeviceLabel();
        UpdateBatteryDisplay();
        break;
    case ID_CAMERA_DISCONNECT:
        DisconnectSteps();
        break;
    case ID_CAMERA_LIVEVIEW:
        OnLiveView();
        break;
    case ID_CAMERA_CAPTURE:
        OnCameraCapture();
        break;
    case ID_CAMERA_AF:
        CamControl.AutoFocus();
        break;
    case ID_CAMERA_TIMER:
        // The same command starts and stops a series. Only starting needs a usable capture folder.
        if (TimerRunning)
            StopTimer();
        else if (CheckCaptureFolder())
            StartTimer();
        break;
    case ID_FILE_RECORDLIVEVIEW:
        RecordLiveView(Recorder);
        break;
    case ID_FILE_STOPRECORDLIVEVIEW:
        StopRecordLiveView(Recorder);
        break;
    case ID_FILE_EDITIPTC:
        Form.ShowIptcDialog();
        // Saves after the dialog has returned, whichever way it was closed.
        App().Settings.Save();
        break;
    case ID_FILE_CONFIG:
        Form.ShowConfigDialog();
        break;
    default:
        break;
    }
}

bool CShutterlaneView::IsCommandEnabled(int id) const
{
    const bool connected = IsConnected();
    const bool series = TimerRunning != 0;
    switch (id) {
    case ID_CAMERA_CONNECT: return !connected;
    case ID_CAMERA_DISCONNECT: return connected;
    // Stays enabled during a recording, so live view can be switched off then; OnLiveView finishes
    // the recording first.
    case ID_CAMERA_LIVEVIEW: return connected && !series && LiveViewSupported;
    // A single capture is allowed during live view, which OnCameraCapture handles as a case of its
    // own, but not during a series or a recording.
    case ID_CAMERA_CAPTURE: return connected && !series && !IsRecording();
    case ID_CAMERA_AF: return connected && !IsLiveViewOn() && !series && !IsRecording();
    // Not blocked by a running series, because the same command has to be able to stop it.
    case ID_CAMERA_TIMER: return connected && !IsLiveViewOn() && !IsRecording();
    case ID_FILE_RECORDLIVEVIEW: return IsRecordLiveViewEnabled(connected, IsLiveViewOn(), LiveViewFps, Recorder);
    case ID_FILE_STOPRECORDLIVEVIEW: return IsStopRecordLiveViewEnabled(Recorder);
    case ID_FILE_EDITIPTC: return Form.IsChecked(IDC_WRITE_IPTC);
    case ID_FILE_CONFIG: return true;
    default: return true;
    }
}

bool CShutterlaneView::IsCommandChecked(int id) const
{
    switch (id) {
    case ID_CAMERA_LIVEVIEW: return IsLiveViewOn();
    case ID_CAMERA_TIMER: return TimerRunning != 0;
    default: return false;
    }
}

void CShutterlaneView::ShowDeviceLabel()
{
    const QString name = CamControl.GetDeviceName();
    Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + (name.isEmpty() ? kNoDevice : name));
}

void CShutterlaneView::DisconnectSteps()
{
    // The series goes first, so no tick asks for a shot while the source is being released; live
    // view follows, as its worker fetches frames from the same camera.
    if (TimerRunning)
        StopTimer();
    if (IsLiveViewOn())
        OnLiveView();
    // The label changes only after a successful release, so a failed one keeps showing the device.
    if (CamControl.ReleaseSource() != 0)
        ShowError(QStringLiteral("Can't release source!"));
    else
        Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + kNoDevice);
    UpdateBatteryDisplay();
}

uint32_t CShutterlaneView::InitDevice()
{
    // The state is passed in one structure and copied back whatever the result, so a failed call
    // may still change the module file and the abilities.
    CDeviceState device{ModuleFile, LiveViewSupported, AfCaptureSupported, RestartLiveView};
    const uint32_t result = ::InitDevice(CamControl, device);
    ModuleFile = device.ModuleFile;
    LiveViewSupported = device.LiveViewSupported;
    AfCaptureSupported = device.AfCaptureSupported;
    RestartLiveView = device.RestartLiveView;
    return result;
}

// ---------------------------------------------------------------------------
// Timers and periodic work

void CShutterlaneView::OnTimer(int id)
{
    switch (id) {
    case TIMER_UPDATE_CONTROLS: UpdateTimerControls(); break;
    case TIMER_CAPTURE: OnCaptureTimer(); break;
    case TIMER_BATTERY: UpdateBatteryDisplay(); break;
    case TIMER_CAMERA_POLL: PollCamera(); break;
    default: break;
    }
}

bool CShutterlaneView::IsTimerActive(int id) const
{
    switch (id) {
    case TIMER_UPDATE_CONTROLS: return UpdateControlsTimer.isActive();
    case TIMER_CAPTURE: return CaptureTimer.isActive();
    case TIMER_BATTERY: return BatteryTimer.isActive();
    case TIMER_CAMERA_POLL: return CameraPollTimer.isActive();
    default: return false;
    }
}

void CShutterlaneView::UpdateTimerControls()
{
    const bool series = TimerRunning != 0;
    // The series settings are locked during a series and during live view alike, because a series
    // cannot be started from live view.
    const bool busy = series || IsLiveViewOn();
    for (int id : {IDC_START_IMMEDIATELY, IDC_START_AFTER, IDC_START_DELAY, IDC_START_DELAY_SPIN, IDC_START_AT,
                   IDC_START_DATE, IDC_START_TIME, IDC_SERIES_COUNT, IDC_INTERVAL, IDC_INTERVAL_LABEL,
                   IDC_SERIES_COUNT_SPIN, IDC_INTERVAL_SPIN, IDC_SERIES_COUNT_LABEL, IDC_TRIGGER})
        Form.SetEnabled(id, !busy);
    // The duration can be edited only while the trigger is switched on and nothing is running.
    const bool trigger = !busy && App().Settings.TriggerCOMPort == 1;
    Form.SetEnabled(IDC_TRIGGER_DURATION_LABEL, trigger);
    Form.SetEnabled(IDC_TRIGGER_DURATION, trigger);
    // The naming fields stay open in live view, where single shots are allowed, and are locked
    // only while a series uses them.
    for (int id : {IDC_FILE_PREFIX, IDC_NEXT_INDEX, IDC_OVERWRITE, IDC_FILE_PREFIX_LABEL, IDC_NEXT_INDEX_LABEL,
                   IDC_SAMPLE_LABEL, IDC_SAMPLE})
        Form.SetEnabled(id, !series);
}

void CShutterlaneView::UpdateBatteryDisplay()
{
    // The level carries states as well as a percentage: below 0 is mains power, 0 is unknown and 1
    // is empty. Values from 2 on are shown as they are.
    const int32_t level = CamControl.GetBatteryLevel();
    QString text;
    bool enabled = true;
    int position = level;
    uint32_t color = kGreen;
    if (level < 0) {
        text = QStringLiteral("Power Line");
        // On mains power the bar is shown full, since the negative level is no position.
        position = 100;
    } else if (level == 0) {
        text = QStringLiteral("Battery --");
        enabled = false;
    } else if (level == 1) {
        text = QStringLiteral("Battery empty");
        position = 0;
        color = kRed;
    } else {
        text = QString::asprintf("Battery %d%%", int(level));
        // 20 is still orange, 21 to 40 are yellow, and 41 and more are green.
        color = level <= 20 ? kOrange : level <= 40 ? kYellow : kGreen;
    }
    Form.SetText(IDC_BATTERY_TEXT, text);
    Form.SetEnabled(IDC_BATTERY_TEXT, enabled);
    Form.SetEnabled(IDC_BATTERY_BAR, enabled);
    Form.SetRange(IDC_BATTERY_BAR, 0, 100);
    Form.SetPosition(IDC_BATTERY_BAR, position);
    Form.SetBarColors(IDC_BATTERY_BAR, color, kBarBackground);
}

void CShutterlaneView::LayoutLiveView()
{
    const QRect placeholder = Form.GetControlRect(IDC_LIVEVIEW_PLACEHOLDER);
    const QSize client = Form.GetClientSize();
    const int left = placeholder.left();
    const int top = placeholder.top();
    // Fills the window from the placeholder's corner, with the top margin repeated at the right
    // and the bottom. A client area of 800 x 600 with left 200 and top 10 gives a view of 590 x
    // 580.
    Form.MoveControl(IDC_LIVEVIEW, QRect(left, top, client.width() - top - left, client.height() - 2 * top));
    Form.Repaint(IDC_LIVEVIEW);
}

void CShutterlaneView::PollCamera()
{
    // Asks for new images only outside live view and recording, so polling does not compete with
    // the worker's frame fetches.
    if (IsConnected() && !IsRecording() && CamControl.GetLiveViewState() == 0)
        CamControl.CheckForNewImage();
}

// ---------------------------------------------------------------------------
// Transfer events

void CShutterlaneView::OnTransferBegin()
{
    Form.SetEnabled(IDC_TRANSFER_PROGRESS, true);
}

void CShutterlaneView::OnTransferProgress(uint32_t done, uint32_t total)
{
    // A progress bar counts in int: scale totals beyond its range.
    while (total > uint32_t(INT_MAX)) {
        // Both numbers are halved together, which keeps their ratio: 1000000000 of 4000000000
        // becomes 500000000 of 2000000000, which fits an int.
        total >>= 1;
        done >>= 1;
    }
    Form.SetRange(IDC_TRANSFER_PROGRESS, 0, int(total));
    Form.SetPosition(IDC_TRANSFER_PROGRESS, int(done));
}

void CShutterlaneView::OnTransferEnd()
{
    Form.SetPosition(IDC_TRANSFER_PROGRESS, 0);
    Form.SetEnabled(IDC_TRANSFER_PROGRESS, false);
    Form.SetText(IDC_IMAGE_COUNT, QString::number(CamControl.ImagesSaved));
    const QString saved = GetLastSavedFile();
    Form.SetText(IDC_LAST_PATH, saved);

    CAppSettings& settings = App().Settings;
    // Every raw file of the shot gets its sidecar, not only the last file
    // saved: with raw and JPEG together the JPEG comes last.
    if (!saved.isEmpty() && settings.WriteIPTCBibble4 == 1)
        for (const QString& file : GetFilesOfLastPoll())
            if (QFileInfo::exists(file))
                settings.CurrentIptc.WriteBibbleSidecar(file);

    // Setting the index text would call OnNextIndexChanged, which would pass the namer's own index
    // back to it as if it had been typed.
    SuppressNotifications = 1;
    // Pads the index with zeros to the namer's digits: index 7 with 4 digits is shown as 0007.
    Form.SetText(IDC_NEXT_INDEX, QString::asprintf("%0*d", int(CamControl.FileNamer.GetIndexDigits()),
                                                   int(CamControl.FileNamer.GetNextIndex())));
    SuppressNotifications = 0;

    if (RestartLiveView == 1) {
        // Cleared before the command is queued, so one capture restarts live view once.
        RestartLiveView = 0;
        // Queued, so live view starts from the event loop after this transfer event has returned
        // to its caller.
        QMetaObject::invokeMethod(this, [this] { OnCommand(ID_CAMERA_LIVEVIEW); }, Qt::QueuedConnection);
    }
}

void CShutterlaneView::OnSourceRemoved()
{
    // Cleared here, so a tick that is already being handled sees that the series is over and takes
    // no further step.
    TimerRunning = 0;
    Form.SetText(IDC_TIMER_INFO, QString());
    CaptureTimer.stop();
    CameraPollTimer.stop();

    // The worker is asked to stop before the recording is finished and the picture cleared, so
    // that new frames stop coming in.
    StopLiveViewWorker(1000);
    // The camera is gone and with it live view: a running recording is
    // finished now (index written), not left open without frames.
    StopRecordLiveView(Recorder);
    ClearLiveViewImage();

    DisconnectSteps();
    // The abilities belong to the camera that left; the next InitDevice sets them anew. A pending
    // live view restart is dropped too.
    LiveViewSupported = AfCaptureSupported = RestartLiveView = 0;
}

// ---------------------------------------------------------------------------
// Device changes

bool CShutterlaneView::event(QEvent* event)
{
    NoteEventReceived(event);
    if (event->type() == AppMessageEventType(WM_DEVICE_CHANGED)) {
        OnDeviceChanged();
        return true;
    }
    // The worker posts this after decoding a frame, so the form is repainted on this object's
    // thread and not on the worker's.
    if (event->type() == AppMessageEventType(WM_LIVEVIEW_UPDATE)) {
        Form.Repaint(IDC_LIVEVIEW);
        Q_EMIT LiveViewUpdated();
        return true;
    }
    return QObject::event(event);
}

void CShutterlaneView::OnDeviceChanged()
{
    // Covers bursts of device events: a connected camera needs nothing, and while the delay runs
    // further events do not restart it, so the wait counts from the first one.
    if (IsConnected())
        return;
    // The camera needs a moment after it appears; wait without blocking the window.
    if (!DeviceChangeDelay.isActive())
        DeviceChangeDelay.start();
}

void CShutterlaneView::RetryDeviceAfterChange()
{
    // The camera may have been connected by command during the delay.
    if (IsConnected())
        return;
    InitDevice();
    if (InitDevice() == 0) {
        ShowDeviceLabel();
        UpdateBatteryDisplay();
    }
}

// ---------------------------------------------------------------------------
// Capture folder, file naming fields and the capture command

bool CShutterlaneView::ValidateCaptureFolder(const QString& folder)
{
    // Checks the folder in order and shows one message for the first test that fails: empty,
    // missing, not a directory. Whether files can be written there is not tested.
    if (folder.isEmpty()) {
        ShowError(QStringLiteral("Can't capture image!\n\nNo capture folder selected."));
        return false;
    }
    // With an error code passed, the filesystem calls report failure through it instead of
    // throwing.
    boost::system::error_code error;
    // encodeName gives the bytes Qt itself uses for file names, so names with characters beyond
    // ASCII reach the same folder.
    const boost::filesystem::path path(QFile::encodeName(folder).toStdString());
    // A folder that cannot be examined (no access, say) counts as missing.
    if (!boost::filesystem::exists(path, error) || error) {
        ShowError(QStringLiteral("Can't capture image!\n\nThe capture folder doesn't exists."));
        return false;
    }
    if (!boost::filesystem::is_directory(path, error) || error) {
        ShowError(QStringLiteral("Can't capture image!\n\nThe capture folder is not a valid folder."));
        return false;
    }
    return true;
}

bool CShutterlaneView::CheckCaptureFolder()
{
    return ValidateCaptureFolder(CamControl.GetCaptureFolder());
}

void CShutterlaneView::OnCameraCapture()
{
    CLogFile& log = App().Log;
    log.Write("--> CShutterlaneView::OnCameraCapture()");
    // Drops a restart asked for by an earlier shot; only a successful capture out of live view
    // sets it again.
    RestartLiveView = 0;

    if (!CheckCaptureFolder()) {
        // The series ends here, or each later tick would fail on the same folder and show another
        // message box.
        if (TimerRunning)
            StopTimer();
        return;
    }
    // Without a prefix no picture could be given a name: refuse before releasing.
    if (CamControl.GetFilePrefix().isEmpty()) {
        ShowError(QStringLiteral("Can't capture image!\n\nNo file name prefix entered."));
        if (TimerRunning)
            StopTimer();
        return;
    }

    uint32_t error = 0;
    // Two ways lead to a shot: out of live view, where the live view mode decides about focusing,
    // or directly, where the shooting mode decides whether a shot is possible. Success returns
    // from inside either branch; what falls through goes to CaptureFailed.
    if (CamControl.GetLiveViewState() == 1) {
        log.Write("\t\tCShutterlaneView::OnCameraCapture() live view active");
        const int32_t mode = CamControl.GetLiveViewMode();
        if (mode == 1) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode tripod");
        } else if (mode == 0) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode Hand-held");
            // Focuses before the shot in hand-held mode only. The result is not checked, so the
            // capture is tried even if focusing failed.
            CamControl.AutoFocus();
        } else {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() live view mode unknown");
        }
        error = CamControl.Capture();
        if (error == 0) {
            // OnTransferEnd acts on this flag: live view comes back once the picture has been
            // transferred, not right after the release.
            if (LiveViewSupported == 1)
                RestartLiveView = 1;
            log.Write("\t\tCShutterlaneView::OnCameraCapture() capture succeeded");
            log.Write("<-- CShutterlaneView::OnCameraCapture()");
            return;
        }
    } else {
        const int32_t mode = CamControl.GetShootingMode();
        log.Write("\t\tCShutterlaneView::OnCameraCapture() shooting mode %d", int(mode));
        // The same modes 0 to 2 that OnLiveView accepts. Mode 4 gets a message of its own, and
        // every other value fails with error 1.
        if (mode >= 0 && mode <= 2) {
            // A camera with this ability focuses and releases in one call. Otherwise the two calls
            // are made in turn, and a failed focus skips the release.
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
                return;
            }
        } else if (mode == 4) {
            log.Write("\t\tCShutterlaneView::OnCameraCapture() error mirror up");
            ShowError(QStringLiteral("Can't capture image!\n\nCamera is in Mirror Up mode.\nPlease select single shot mode."));
            // That message already says the image was not captured.
            CaptureFailed(1, false);
            return;
        } else {
            error = 1;
        }
    }
    // Reached with the error of a failed focus or capture, or with 1 for a shooting mode that
    // allows no shot.
    CaptureFailed(int(error));
}

// Common end of a failed shot: logs the error, shows the general message unless a more exact one
// was shown, and stops a running series. OnCaptureTimer notices the stop through TimerRunning.
void CShutterlaneView::CaptureFailed(int error, bool showMessage)
{
    CLogFile& log = App().Log;
    log.Write("\t\tCShutterlaneView::OnCameraCapture() capture failed %d", error);
    if (showMessage)
        ShowError(QStringLiteral("Can't capture image!"));
    if (TimerRunning)
        StopTimer();
    log.Write("<-- CShutterlaneView::OnCameraCapture()");
}

void CShutterlaneView::OnBrowseFolder()
{
    const QString chosen = Form.BrowseForFolder(QStringLiteral("Select video folder"));
    // An empty result means that no folder was chosen; the field then gets its former text back.
    if (!chosen.isEmpty()) {
        CaptureFolderText = QDir::toNativeSeparators(chosen);
        CamControl.SetCaptureFolder(CaptureFolderText);
        App().Settings.SetImageFolder(CaptureFolderText);
        App().Settings.Save();
    }
    Form.SetText(IDC_CAPTURE_FOLDER, CaptureFolderText);
}

void CShutterlaneView::OnFilePrefixChanged()
{
    // Set while the view itself fills fields, so only changes made by the user are stored.
    if (SuppressNotifications)
        return;
    const QString prefix = Form.GetText(IDC_FILE_PREFIX);
    CamControl.SetFilePrefix(prefix);
    App().Settings.SetImagePrefix(prefix);
    App().Settings.Save();
    // The sample name depends on the prefix and is built again after each change; "nef" only
    // serves as its extension.
    Form.SetText(IDC_SAMPLE, CamControl.GetSampleFileName(QStringLiteral("nef")));
}

void CShutterlaneView::OnNextIndexChanged()
{
    if (SuppressNotifications)
        return;
    const QString text = Form.GetText(IDC_NEXT_INDEX);
    // A field cleared while typing keeps the last index.
    if (text.isEmpty())
        return;
    CamControl.SetNextFileIndex(int32_t(LeadingInteger(text)));
    // The length of the text sets the number of digits: "0042" means index 42 written with 4
    // digits, "42" the same index with 2.
    CamControl.SetFileIndexDigits(uint32_t(text.size()));
    Form.SetText(IDC_SAMPLE, CamControl.GetSampleFileName(QStringLiteral("nef")));
}

void CShutterlaneView::OnOverwriteClicked()
{
    CamControl.OverwriteFiles = Form.IsChecked(IDC_OVERWRITE);
}

void CShutterlaneView::OnWriteIptcClicked()
{
    App().Settings.WriteIPTCBibble4 = Form.IsChecked(IDC_WRITE_IPTC) ? 1 : 0;
    App().Settings.Save();
}

void CShutterlaneView::OnTriggerClicked()
{
    App().Settings.TriggerCOMPort = Form.IsChecked(IDC_TRIGGER) ? 1 : 0;
    // Enables or disables the duration field at once instead of at the next periodic update.
    UpdateTimerControls();
}

void CShutterlaneView::OnTriggerDurationChanged()
{
    if (SuppressNotifications)
        return;
    const QString text = Form.GetText(IDC_TRIGGER_DURATION);
    // An emptied field leaves the stored duration as it was.
    if (text.isEmpty())
        return;
    App().Settings.DurationTriggerCOMPort = int32_t(LeadingInteger(text));
}

// ---------------------------------------------------------------------------
// Capture timer series

bool CShutterlaneView::ReadFields()
{
    // Checks the fields in order and stops at the first bad one, so at most one message is shown.
    // The delay and the trigger duration are checked in every start mode, even where they are not
    // used.
    if (Form.IsChecked(IDC_START_AT))
        StartMode = 2;
    else if (Form.IsChecked(IDC_START_AFTER))
        StartMode = 1;
    else
        StartMode = 0;

    // Values are collected in locals and stored only after the last check, so a refused field
    // leaves the former numbers in place. StartMode alone is set before the checks.
    uint32_t count = 0, interval = 0, duration = 0;
    if (!ReadUnsignedField(Form.GetText(IDC_SERIES_COUNT), 1, UINT32_MAX, count))
        return false;
    if (!ReadUnsignedField(Form.GetText(IDC_INTERVAL), 1, 432000, interval))
        return false;

    // The delay is a signed field checked as unsigned: a negative value is out of range.
    const QString delayText = Form.GetText(IDC_START_DELAY).trimmed();
    bool ok = false;
    const qlonglong delay = delayText.toLongLong(&ok, 10);
    if (!ok || delay < INT32_MIN || delay > INT32_MAX) {
        ShowFieldWarning(QStringLiteral("Please enter an integer."));
        return false;
    }
    // As an unsigned number -5 becomes 4294967291, which is above 300, so one comparison pair
    // refuses negative delays and those outside 2 to 300.
    if (uint32_t(int32_t(delay)) < 2 || uint32_t(int32_t(delay)) > 300) {
        ShowFieldWarning(RangeMessage(2, 300));
        return false;
    }
    if (!ReadUnsignedField(Form.GetText(IDC_TRIGGER_DURATION), 10, 100000, duration))
        return false;

    ImageCount = count;
    IntervalSeconds = interval;
    StartDelaySeconds = int32_t(delay);
    TriggerDurationField = duration;
    return true;
}

void CShutterlaneView::StartTimer()
{
    if (!ReadFields())
        return;
    if (TimerRunning)
        return;
    // Counts down with each shot; the number already taken is ImageCount minus this.
    ShotsRemaining = ImageCount;
    Form.SetText(IDC_TIMER_INFO, QString());

    const int64_t now = Clock().Now().toSecsSinceEpoch();
    if (StartMode == 0) {
        // Due at once, so the first tick of the capture timer takes the first shot.
        NextShotTime = now;
    } else if (StartMode == 1) {
        NextShotTime = now + StartDelaySeconds;
    } else {
        const QTime time = Form.GetTime(IDC_START_TIME);
        // Built from whole seconds, as the schedule is kept in seconds since the epoch; a fraction
        // in the time field is dropped.
        const QDateTime start(Form.GetDate(IDC_START_DATE), QTime(time.hour(), time.minute(), time.second()),
                              Qt::LocalTime);
        if (!start.isValid()) {
            ShowError(QStringLiteral("Invalid argument."));
            return;
        }
        NextShotTime = start.toSecsSinceEpoch();
        // A start in the current second is still accepted. Returning here leaves the series
        // stopped and the port unopened.
        if (NextShotTime < now) {
            ShowError(QStringLiteral("Invalid start time!"));
            return;
        }
    }

    // Opens the port before the timer starts, so the first tick already finds it ready.
    TriggerStart();
    CaptureTimer.start();
    TimerRunning = 1;
}

void CShutterlaneView::StopTimer()
{
    // Cleared first: OnCaptureTimer reads it after a shot to learn that the series was stopped
    // meanwhile.
    TimerRunning = 0;
    Form.SetText(IDC_TIMER_INFO, QString());
    TriggerStop();
    CaptureTimer.stop();
}

void CShutterlaneView::OnCaptureTimer()
{
    // A tick that arrives while a shot (or its message box) is still being
    // handled must not start another shot.
    if (TimerRunning != 1 || InCaptureTick)
        return;
    InCaptureTick = true;
    // Clears the flag on every way out, the early returns and exceptions included; a flag left set
    // would block all later ticks.
    struct Reset { bool& Flag; ~Reset() { Flag = false; } } reset{InCaptureTick};

    // A tick is only a check of the clock. The shot is taken at the first tick at or after its
    // time.
    if (NextShotTime <= Clock().Now().toSecsSinceEpoch()) {
        OnCameraCapture();
        --ShotsRemaining;
        // Counted from the planned time and not from the actual one, so delays do not add up: a
        // start at 100 with an interval of 10 plans 100, 110 and 120 even if the first shot came
        // at 101.
        NextShotTime += IntervalSeconds;
        // A failed capture has already stopped the series through CaptureFailed, so the status
        // text must not be written again.
        if (TimerRunning != 1)
            return;
    }
    // Tested in the same tick as the last shot, so the series ends right after it rather than one
    // interval later.
    if (ShotsRemaining == 0) {
        StopTimer();
        return;
    }
    ShowTimerStatus();
    TriggerTick();
}

void CShutterlaneView::ShowTimerStatus()
{
    // Can be negative when a shot is overdue; the text then shows 0 seconds. With 10 images and 7
    // remaining it reads "3 of 10 images".
    const int64_t left = NextShotTime - Clock().Now().toSecsSinceEpoch();
    Form.SetText(IDC_TIMER_INFO, QString::asprintf("Next image in %d sec. %d of %d images", int(left > 0 ? left : 0),
                                                   int(ImageCount - ShotsRemaining), int(ImageCount)));
}

// ---------------------------------------------------------------------------
// Serial trigger

void CShutterlaneView::TriggerStart()
{
    CAppSettings& settings = App().Settings;
    if (settings.TriggerCOMPort == 0)
        return;
    const QString port = settings.GetUsedCOMPort();
    const int duration = settings.DurationTriggerCOMPort;
    App().Log.Write(" CShutterlaneView::StartTimer() trigger comport %s is emabled, duration %d", qPrintable(port),
                    duration);
    if (port.isEmpty())
        return;
    std::lock_guard lock(PortLock);
    try {
        SerialPort.Open(port, 9600, 0, 8, 0, 0, false);
        // Both lines start low, so the first pulse is a change that the connected device can see.
        SerialPort.ClearDTR();
        SerialPort.ClearRTS();
    } catch (const CSerialException& e) {
        // A failure is only logged and the series still runs. When the port did not open,
        // TriggerTick finds it closed and sends no pulse.
        App().Log.Write(" CShutterlaneView::StartTimer() error on open comport %s, error: %s ", qPrintable(port),
                        qPrintable(e.GetErrorMessage()));
    }
}

void CShutterlaneView::TriggerTick()
{
    const CAppSettings& settings = App().Settings;
    // The lines go up and the pulse end is started under one hold of the
    // port: a pulse end that ran in between would clear the new pulse's
    // identifier before it was stored (no later tick would then lower the
    // lines) or lower the lines of the new pulse at once.
    std::lock_guard lock(PortLock);
    if (settings.TriggerCOMPort == 0 || !SerialPort.IsOpen())
        return;
    // Pulses shorter than 10 ms are lengthened: a stored duration of 3 still gives 10.
    uint32_t pulseMs = uint32_t(settings.DurationTriggerCOMPort);
    if (pulseMs < 10)
        pulseMs = 10;
    App().Log.Write("CShutterlaneView::OnCaptureTimer() set DTR");
    try {
        SerialPort.SetDTR();
        SerialPort.SetRTS();
    } catch (const CSerialException&) {
    }
    // While a pulse is pending no second end is started; the lines drop when the pending one runs
    // out.
    if (TriggerPulseTimer == 0)
        TriggerPulseTimer = PulseTimers.Start(pulseMs, [this] { TriggerComportTimer(); });
}

void CShutterlaneView::TriggerComportTimer()
{
    std::lock_guard lock(PortLock);
    // Cleared before the port is checked, so the next TriggerTick can start a new pulse end even
    // if this one found the port closed.
    TriggerPulseTimer = 0;
    if (!SerialPort.IsOpen())
        return;
    App().Log.Write("CShutterlaneView::TriggerComportTimer() clear DTR");
    try {
        SerialPort.ClearDTR();
        SerialPort.ClearRTS();
    } catch (const CSerialException&) {
    }
}

void CShutterlaneView::CancelPendingPulse()
{
    uint32_t pending = 0;
    {
        std::lock_guard lock(PortLock);
        // Taking the identifier and clearing it in one step under the lock leaves a pulse end that
        // runs now, or a second call, nothing to cancel twice.
        pending = TriggerPulseTimer.exchange(0);
    }
    // Outside the lock, which a running pulse end needs before Cancel can join it.
    if (pending)
        PulseTimers.Cancel(pending);
}

void CShutterlaneView::TriggerStop()
{
    // The pending pulse end is cancelled (or awaited) before the port closes.
    CancelPendingPulse();
    // Taken only after CancelPendingPulse has returned, because that call takes the same lock
    // itself.
    std::lock_guard lock(PortLock);
    if (!SerialPort.IsOpen())
        return;
    // A device that went away fails the line changes; the port is closed all
    // the same, or it would stay held (opened for exclusive use) for good.
    try {
        SerialPort.ClearDTR();
        SerialPort.ClearRTS();
    } catch (const CSerialException& e) {
        App().Log.Write(" CShutterlaneView::StopTimer() error on close comport, error: %s ",
                        qPrintable(e.GetErrorMessage()));
    }
    try {
        SerialPort.Close();
    } catch (const CSerialException& e) {
        App().Log.Write(" CShutterlaneView::StopTimer() error on close comport, error: %s ",
                        qPrintable(e.GetErrorMessage()));
    }
}

// ---------------------------------------------------------------------------
// Live view

void CShutterlaneView::OnLiveView()
{
    // State 0 starts live view and state 1 stops it; in any other state only the layout is
    // refreshed.
    if (CamControl.GetLiveViewState() == 0) {
        const int32_t mode = CamControl.GetShootingMode();
        if (mode < 0 || mode > 2) {
            ShowError(QStringLiteral("Can't switch to live view mode!\nPlease select single shot mode."));
        } else if (CamControl.StartLiveView()) {
            // A worker that still runs (the camera left live view for a shot) is reused.
            if (LiveViewRunning == 0 || !LiveViewThreadHandle.joinable() || LiveViewThreadEnded) {
                // Assigning to a std::thread that is still joinable ends the program, so an old
                // worker is joined first. The call also sets LiveViewRunning to 0, which is why it
                // is set to 1 only afterwards.
                JoinLiveViewWorker();
                // Record stays disabled until the new run has measured its rate.
                LiveViewFps = 0;
                LiveViewRunning = 1;
                // Has to be false before the thread starts; set later, it could wipe out the
                // worker's own report that it has ended.
                LiveViewThreadEnded = false;
                LiveViewThreadHandle = std::thread([this] { LiveViewThread(); });
            }
            Form.SetVisible(IDC_LIVEVIEW, true);
        }
    } else if (CamControl.GetLiveViewState() == 1) {
        // The recording is finished first, while the worker still runs; then the worker stops, and
        // only then the camera leaves live view.
        StopRecordLiveView(Recorder);
        StopLiveViewWorker(1000);
        CamControl.StopLiveView();
        ClearLiveViewImage();
    }
    LayoutLiveView();
}

// Body of the worker: fetches a frame, decodes it into the shared picture, passes the same bytes
// to the recorder and measures the rate, until LiveViewRunning is no longer 1. It never touches
// the form; it only posts a message to the view.
void CShutterlaneView::LiveViewThread()
{
    CLiveViewFrame frame;
    LiveViewFps = 0;
    FpsTimeStamp = 0;
    FrameCount = 0;
    while (LiveViewRunning == 1) {
        frame.Clear();
        // A result other than 0 means no frame this time; the loop goes on after the pause.
        if (CamControl.GetLiveViewImage(frame) == 0) {
            ++FrameCount;
            {
                // LiveViewImage serves as its own lock. ClearLiveViewImage takes it too, so the
                // picture is not destroyed while a frame is decoded into it.
                std::lock_guard lock(LiveViewImage);
                if (frame.DecodeInto(LiveViewImage))
                    PostAppMessage(this, WM_LIVEVIEW_UPDATE);
                // Records the frame as it came from the camera, whether or not it could be decoded
                // for display.
                if (Recorder.IsRecording() && frame.GetBuffer() && frame.GetLength() > 0)
                    Recorder.PushFrame(frame.GetBuffer(), frame.GetLength());
            }
            if (FrameCount > 50)
                UpdateFrameRate();
        }
        // Keeps a failing fetch from spinning, and limits the loop to at most 100 frames a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The last thing the worker does; StopLiveViewWorker waits for it, so the join that follows is
    // short.
    LiveViewThreadEnded = true;
}

void CShutterlaneView::UpdateFrameRate()
{
    // Unsigned, so the difference stays right when the tick count wraps: from 4294967000 to 704 is
    // 1000 ms.
    const uint32_t now = uint32_t(Clock().TickCountMs());
    if (FpsTimeStamp != 0) {
        // Frames divided by seconds: 51 frames in 2000 ms give 25.5. IsCommandEnabled passes this
        // rate on to decide whether recording is offered.
        LiveViewFps = double(FrameCount) / (double(now - FpsTimeStamp) * 0.001);
        FrameCount = 0;
    }
    FpsTimeStamp = now;
}

void CShutterlaneView::StopLiveViewWorker(int waitMs)
{
    LiveViewRunning = 0;
    if (LiveViewThreadHandle.joinable()) {
        // Polls in steps of 5 ms, so 1000 ms means at most 200 waits. A plain join could block the
        // window for as long as a frame fetch hangs.
        for (int waited = 0; waited < waitMs && !LiveViewThreadEnded; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (LiveViewThreadEnded)
            LiveViewThreadHandle.join();
        // Otherwise its fetch still waits for the camera: it is joined before
        // the next start and before the view goes away.
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void CShutterlaneView::JoinLiveViewWorker()
{
    // Tells the loop to end before joining; without it the join would never return.
    LiveViewRunning = 0;
    if (LiveViewThreadHandle.joinable())
        LiveViewThreadHandle.join();
}

void CShutterlaneView::ClearLiveViewImage()
{
    {
        // The lock covers only the destruction; its block ends before the form is asked to
        // repaint.
        std::lock_guard lock(LiveViewImage);
        LiveViewImage.Destroy();
    }
    Form.Repaint(IDC_LIVEVIEW);
}
