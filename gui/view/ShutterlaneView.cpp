/*
 * Joins the main form to the cameras' capture sessions: commands and field changes go from the
 * form to the sessions and the settings, and the sessions' signals come back as texts, progress
 * and messages. Current is the session shown and is replaced by SelectCamera, while the timer
 * commands act on Session. OnInitialUpdate has to run before the rest, since it opens the camera
 * set, fills the fields and starts the timers; OnDestroy stops them and closes the set.
 * SuppressNotifications keeps texts the view writes itself from being handled as typing.
 */
#include "view/ShutterlaneView.h"

#include "base/AppContext.h"
#include "base/Messages.h"
#include "base/Prompt.h"
#include "capture/SessionMessages.h"
#include "recorder/LiveViewRecording.h"
#include "app/Resources.h"
#include "view/ViewForm.h"

#include <QDir>
#include <QEvent>

#include <climits>

namespace {

const QString kNoDevice = QStringLiteral("- No device selected -");

const QString kNoCameraPrompt = QStringLiteral(
    "No camera connected.\n\n"
    "Connect a Nikon DSLR with its USB cable, switch it on, then choose Camera > Connect.\n\n"
    "No camera at hand? The package shutterlane-simcam adds a simulated camera to try Shutterlane without one.");
const QString kNoLiveViewPrompt = QStringLiteral(
    "This camera has no live view.\n\nThe pictures you take (Camera > Capture, Ctrl+C) appear in the review.");
const QString kLiveViewOffPrompt =
    QStringLiteral("Live view is off.\n\nCamera > Live View (Ctrl+L) shows the camera's live view here.");

// Colours of the battery bar, written as 0xRRGGBB; UpdateBatteryDisplay chooses among them by
// level.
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
    // Base 10 is given outright, so "0010" reads as 10; base 0 would take the leading zero for
    // octal and give 8.
    return std::strtoll(bytes.constData(), nullptr, 10);
}

} // namespace

CShutterlaneView::CShutterlaneView(IViewForm& form, QObject* parent) : QObject(parent), Form(form)
{
    // Only the intervals are set here; the timers start in OnInitialUpdate, once there are fields
    // and cameras to update. Both pass through OnTimer, so a direct call with the same id does the
    // same work as a tick.
    UpdateControlsTimer.setInterval(kUpdateControlsPeriodMs);
    BatteryTimer.setInterval(kBatteryPeriodMs);
    connect(&UpdateControlsTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_UPDATE_CONTROLS); });
    connect(&BatteryTimer, &QTimer::timeout, this, [this] { OnTimer(TIMER_BATTERY); });

    // Set before ApplyRemoteSettings can start the service, which works on this set of cameras.
    Remote.CameraSet = &Cameras;
    BindSession(Session);
    // The timer's series is the first camera's whichever camera is shown:
    // with several cameras it releases them all.
    connect(&Session.Series, &CSeriesRunner::StatusChanged, this,
            [this](int64_t secondsLeft, uint32_t taken, uint32_t count) { ShowStatus(secondsLeft, taken, count); });
    connect(&Session.Series, &CSeriesRunner::Ended, this, [this] { Form.SetText(IDC_TIMER_INFO, QString()); });
}

// Moves the form to another session. The former session's connections are cut first, so its
// transfers and frames no longer reach the controls, and binding one session again does not run a
// handler twice. A connection that has to outlast a change of camera must be made outside the bind
// helper, because whatever goes into Bound is cut here.
void CShutterlaneView::BindSession(CCaptureSession& session)
{
    for (const QMetaObject::Connection& connection : Bound)
        disconnect(connection);
    Bound.clear();
    Current = &session;
    auto bind = [this](auto* sender, auto signal, auto slot) { Bound.push_back(connect(sender, signal, this, slot)); };
    bind(&session, &CCaptureSession::TransferBegun, [this] { Form.SetEnabled(IDC_TRANSFER_PROGRESS, true); });
    bind(&session, &CCaptureSession::TransferProgress, [this](uint32_t done, uint32_t total) {
        // A progress bar counts in int: scale totals beyond its range.
        while (total > uint32_t(INT_MAX)) {
            // Both numbers are halved together, which keeps their ratio: 1,500,000,000 of
            // 3,000,000,000 becomes 750,000,000 of 1,500,000,000, which fits an int.
            total >>= 1;
            done >>= 1;
        }
        Form.SetRange(IDC_TRANSFER_PROGRESS, 0, int(total));
        Form.SetPosition(IDC_TRANSFER_PROGRESS, int(done));
    });
    bind(&session, &CCaptureSession::TransferEnded, [this](const CTransferResult& result) { ShowTransferEnd(result); });
    bind(&session, &CCaptureSession::SourceRemoved, [this] { ShowSourceRemoved(); });
    bind(&session, &CCaptureSession::Connected, [this] {
        ShowDeviceLabel();
        UpdateBatteryDisplay();
        UpdateLiveViewPrompt();
    });
    // Treats the result as OnLiveView does when the user switches live view on: one result gives a
    // message, a start shows the picture, and the layout is renewed in either case.
    bind(&session, &CCaptureSession::LiveViewRestarted, [this](CLiveViewRunner::EStart result) {
        if (result == CLiveViewRunner::EStart::NotSingleShotMode)
            ShowMessage(LiveViewMessage());
        else if (result == CLiveViewRunner::EStart::Started)
            Form.SetVisible(IDC_LIVEVIEW, true);
        LayoutLiveView();
    });
    bind(&session.LiveView, &CLiveViewRunner::FrameReady, [this] {
        Form.Repaint(IDC_LIVEVIEW);
        Q_EMIT LiveViewUpdated();
    });
    bind(&session.LiveView, &CLiveViewRunner::Cleared, [this] { Form.Repaint(IDC_LIVEVIEW); });
}

void CShutterlaneView::OnCamerasChanged()
{
    // A series' failed shots are told whichever camera is shown, named when
    // there are several.
    for (size_t i = 0; i < Cameras.Count(); ++i) {
        // Wired remembers the sessions connected here, since this runs at every change of the set;
        // without it a failed shot would be told once for each run. These connections stay out of
        // Bound, so they survive SelectCamera.
        CCaptureSession* session = &Cameras.Session(i);
        if (Wired.contains(session))
            continue;
        Wired.insert(session);
        // The name is asked for when a shot fails, not now, so it follows the number of cameras
        // connected at that moment.
        connect(&session->Series, &CSeriesRunner::ShotFailed, this,
                [this, session](const CCaptureOutcome& outcome) { ShowCaptureFailure(outcome, CameraLabel(*session)); });
    }
    // If the camera shown is not the first and has gone, the first takes its place. Otherwise the
    // label is written again, because whether it names the camera depends on how many are
    // connected; a camera in its release call is passed over.
    if (Current != &Session && !Current->IsConnected())
        SelectCamera(Session);
    else if (Current->IsConnected() && !Current->IsReleasing())
        ShowDeviceLabel();
}

void CShutterlaneView::OnCameraRenamed()
{
    Cameras.SetCaptureFolder(CaptureFolderText);
    Form.SetText(IDC_SAMPLE, Current->SampleFileName(QStringLiteral("nef")));
}

void CShutterlaneView::SelectCamera(CCaptureSession& session)
{
    if (&session == Current)
        return;
    // Has to come first: the updates below read Current, which BindSession sets.
    BindSession(session);
    ShowDeviceLabel();
    UpdateBatteryDisplay();
    UpdateLiveViewPrompt();
    UpdateTimerControls();
    Form.SetText(IDC_SAMPLE, session.SampleFileName(QStringLiteral("nef")));
    // The count and the last path came from the former camera's transfers; they stay empty until
    // this one ends a transfer.
    Form.SetText(IDC_IMAGE_COUNT, QString());
    Form.SetText(IDC_LAST_PATH, QString());
    Q_EMIT SelectionChanged(session);
    LayoutLiveView();
}

// Gives the name only when two or more cameras are connected. The callers take an empty text as a
// sign to leave the name out.
QString CShutterlaneView::CameraLabel(CCaptureSession& session)
{
    return Cameras.ConnectedCount() > 1 ? Cameras.CameraName(session) : QString();
}

CShutterlaneView::~CShutterlaneView() = default;

void CShutterlaneView::ShowMessage(const CUserMessage& message)
{
    Prompt().Show(message.Text, message.Caption, message.Icon, PromptButtons::Ok);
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
    // The numbers are those ReadFields stores from ESeriesStart, so 0, 1 and 2 must keep meaning
    // at once, after a delay and at a time.
    Form.SetChecked(IDC_START_IMMEDIATELY, StartMode == 0);
    Form.SetChecked(IDC_START_AFTER, StartMode == 1);
    Form.SetChecked(IDC_START_AT, StartMode == 2);

    Form.SetVisible(IDC_LIVEVIEW, false);

    CAppSettings& settings = App().Settings;
    Form.SetRange(IDC_SERIES_COUNT_SPIN, 1, 10000);
    // The interval is in seconds, so it may run from 5 seconds to 432000, which is five days.
    Form.SetRange(IDC_INTERVAL_SPIN, 5, 432000);

    Form.SetText(IDC_LAST_PATH, QString());
    Form.SetText(IDC_TIMER_INFO, QString());

    Cameras.Open();
    // Called once by hand because the signal is connected only afterwards; sessions already there
    // after Open would otherwise have no ShotFailed handler until the next change.
    OnCamerasChanged();
    connect(&Cameras, &CCameraSet::CamerasChanged, this, &CShutterlaneView::OnCamerasChanged);
    connect(&Cameras, &CCameraSet::ReleasedAll, this, &CShutterlaneView::ShowReleasedAll);
    CaptureFolderText = Current->CaptureFolder();
    Form.SetText(IDC_FILE_PREFIX, Current->FilePrefix());
    Form.SetText(IDC_CAPTURE_FOLDER, CaptureFolderText);
    // Only a text for now: with the handlers suppressed, it sets no session's index.
    Form.SetText(IDC_NEXT_INDEX, QStringLiteral("0001"));
    Form.SetChecked(IDC_WRITE_IPTC, settings.WriteIPTCBibble4 != 0);
    Form.SetText(IDC_SAMPLE, Current->SampleFileName(QStringLiteral("nef")));
    Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + kNoDevice);

    Form.SetChecked(IDC_TRIGGER, settings.TriggerCOMPort != 0);
    // Replaces the text written from TriggerDurationField above, so the field ends up with the
    // stored duration.
    Form.SetText(IDC_TRIGGER_DURATION, QString::number(settings.DurationTriggerCOMPort));

    UpdateTimerControls();

    UpdateControlsTimer.start();
    BatteryTimer.start();

    // Zero means success. On any other result the label keeps the "no device" text from above, and
    // no error is shown, unlike with the Connect command.
    if (Cameras.Connect() == 0)
        ShowDeviceLabel();

    Form.SetVisible(IDC_LIVEVIEW, true);
    UpdateBatteryDisplay();
    UpdateLiveViewPrompt();

    // From here on the change handlers act again. A field filled at start must be filled above
    // this line, or its handler would store the text as if the user had typed it.
    SuppressNotifications = 0;
    ApplyRemoteSettings();
}

void CShutterlaneView::OnDestroy()
{
    UpdateControlsTimer.stop();
    BatteryTimer.stop();
    // The remote service is stopped before the cameras close, because it holds a pointer to their
    // set.
    Remote.Stop();
    Cameras.Close();
}

void CShutterlaneView::ApplyRemoteSettings()
{
    const CAppSettings& settings = App().Settings;
    // Any value but 1 counts as off and stops a service that may be running.
    if (settings.RemoteAccess != 1) {
        Remote.Stop();
        return;
    }
    CRemoteService::COptions options;
    options.Address = settings.GetRemoteAddress();
    options.CertificateFile = settings.GetRemoteCertificate();
    options.KeyFile = settings.GetRemoteKey();
    // This also runs after each configuration dialog, so a service already running with the same
    // address, certificate and key is left alone instead of being started again.
    if (Remote.IsRunning() && options.Address == RemoteStartedWith.Address &&
        options.CertificateFile == RemoteStartedWith.CertificateFile && options.KeyFile == RemoteStartedWith.KeyFile)
        return;
    QString error;
    if (!Remote.Start(options, error)) {
        ShowError(QStringLiteral("Remote access could not be started. ") + error);
        return;
    }
    // Kept only after a successful start, so the comparison above is made with the options the
    // service was really started with.
    RemoteStartedWith = options;
}

// ---------------------------------------------------------------------------
// Commands

void CShutterlaneView::OnCommand(int id)
{
    switch (id) {
    case ID_CAMERA_CONNECT:
        if (Cameras.Connect() != 0)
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
    case ID_CAMERA_RELEASEALL:
        OnReleaseAll();
        break;
    case ID_CAMERA_AF:
        Current->AutoFocus();
        break;
    case ID_CAMERA_TIMER:
        // One command both starts and stops: a running series is stopped without further checks,
        // while a start first needs a usable capture folder.
        if (Session.Series.IsRunning())
            StopTimer();
        else if (CheckCaptureFolder())
            StartTimer();
        break;
    case ID_FILE_RECORDLIVEVIEW:
        Current->StartRecording();
        break;
    case ID_FILE_STOPRECORDLIVEVIEW:
        StopRecordLiveView(Current->Recorder);
        break;
    case ID_FILE_EDITIPTC:
        Form.ShowIptcDialog();
        App().Settings.Save();
        break;
    case ID_FILE_CONFIG:
        Form.ShowConfigDialog();
        // The hook program may have changed; the runs already queued keep theirs.
        for (size_t i = 0; i < Cameras.Count(); ++i)
            Cameras.Session(i).Hook.SetProgram(App().Settings.GetHookScript());
        ApplyRemoteSettings();
        break;
    default:
        break;
    }
    // Connecting, disconnecting and switching live view change what the picture area should say;
    // updating here spares the wait for the next control tick.
    UpdateLiveViewPrompt();
}

bool CShutterlaneView::IsCommandEnabled(int id) const
{
    // The answers are worked out afresh from the sessions at each call and nothing is stored, so
    // the caller has to ask again after a change. Most commands ask the camera shown, the timer
    // asks Session, and an id not listed counts as enabled.
    const bool connected = IsConnected();
    switch (id) {
    case ID_CAMERA_CONNECT: return !connected;
    // The cameras stay while a release of all is on its way.
    case ID_CAMERA_DISCONNECT: return connected && !Cameras.IsReleasingAll();
    case ID_CAMERA_LIVEVIEW: return Current->CanUseLiveView();
    case ID_CAMERA_CAPTURE: return Current->CanCapture() && !Current->IsReleasing();
    case ID_CAMERA_RELEASEALL: return Cameras.ConnectedCount() > 1 && !Cameras.IsReleasingAll();
    case ID_CAMERA_AF: return Current->CanAutoFocus() && !Current->IsReleasing();
    case ID_CAMERA_TIMER: return Session.CanStartSeries();
    case ID_FILE_RECORDLIVEVIEW: return Current->CanRecord();
    case ID_FILE_STOPRECORDLIVEVIEW: return IsStopRecordLiveViewEnabled(Current->Recorder);
    // The record goes into every sidecar format chosen: the form's check box
    // is the Bibble sidecar's, the XMP ones are chosen in the configuration.
    case ID_FILE_EDITIPTC:
        return Form.IsChecked(IDC_WRITE_IPTC) || App().Settings.WriteIPTCXmp == 1 ||
               App().Settings.WriteIPTCXmpNoExt == 1;
    case ID_FILE_CONFIG: return true;
    default: return true;
    }
}

bool CShutterlaneView::IsCommandChecked(int id) const
{
    switch (id) {
    case ID_CAMERA_LIVEVIEW: return Current->IsLiveViewOn();
    case ID_CAMERA_TIMER: return Session.Series.IsRunning();
    default: return false;
    }
}

void CShutterlaneView::ShowDeviceLabel()
{
    // With the name "Cam" and the camera "A" the label reads "Device: Cam (A)"; without a device
    // name the camera's is left out too.
    const QString name = Current->DeviceName();
    // Of several cameras (often of one model), the label says which is shown.
    const QString camera = name.isEmpty() ? QString() : CameraLabel(*Current);
    Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + (name.isEmpty() ? kNoDevice : name) +
                                 (camera.isEmpty() ? QString() : QStringLiteral(" (") + camera + QLatin1Char(')')));
}

void CShutterlaneView::DisconnectSteps()
{
    // The series and the live view end before any source is released, as both use the camera. The
    // shown camera's live view goes through OnLiveView, which also renews the layout.
    if (Session.Series.IsRunning())
        StopTimer();
    if (Current->IsLiveViewOn())
        OnLiveView();
    // Every camera is let go, the first last: the others were found through it.
    bool released = true;
    // The test comes before the decrement, so three cameras are visited as 2, 1, 0 and an empty
    // set is skipped, with no unsigned index below zero used in the body.
    for (size_t i = Cameras.Count(); i-- > 0;) {
        CCaptureSession& session = Cameras.Session(i);
        if (!session.IsConnected())
            continue;
        if (session.Series.IsRunning())
            session.Series.Stop();
        if (session.IsLiveViewOn())
            session.SwitchLiveViewOff();
        // A failure is only noted: the remaining cameras are still released, and the error is told
        // once after the loop.
        if (session.ReleaseSource() != 0)
            released = false;
    }
    if (!released)
        ShowError(QStringLiteral("Can't release source!"));
    else
        Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + kNoDevice);
    UpdateBatteryDisplay();
}

// ---------------------------------------------------------------------------
// Timers and periodic work

void CShutterlaneView::OnTimer(int id)
{
    // The capture tick goes to Session, which owns the series, while the poll goes to the camera
    // shown.
    switch (id) {
    case TIMER_UPDATE_CONTROLS:
        UpdateTimerControls();
        UpdateLiveViewPrompt();
        break;
    case TIMER_CAPTURE: Session.Series.OnCaptureTimer(); break;
    case TIMER_BATTERY: UpdateBatteryDisplay(); break;
    case TIMER_CAMERA_POLL: Current->PollCamera(); break;
    default: break;
    }
}

bool CShutterlaneView::IsTimerActive(int id) const
{
    switch (id) {
    case TIMER_UPDATE_CONTROLS: return UpdateControlsTimer.isActive();
    case TIMER_CAPTURE: return Session.Series.IsTickTimerActive();
    case TIMER_BATTERY: return BatteryTimer.isActive();
    case TIMER_CAMERA_POLL: return Current->IsPolling();
    default: return false;
    }
}

void CShutterlaneView::UpdateTimerControls()
{
    const bool series = Session.Series.IsRunning();
    // The fields of the series plan are locked by a running series and also by live view of the
    // camera shown. The file naming fields further down are locked by the series alone, so they
    // can still be edited during live view.
    const bool busy = series || Current->IsLiveViewOn();
    for (int id : {IDC_START_IMMEDIATELY, IDC_START_AFTER, IDC_START_DELAY, IDC_START_DELAY_SPIN, IDC_START_AT,
                   IDC_START_DATE, IDC_START_TIME, IDC_SERIES_COUNT, IDC_INTERVAL, IDC_INTERVAL_LABEL,
                   IDC_SERIES_COUNT_SPIN, IDC_INTERVAL_SPIN, IDC_SERIES_COUNT_LABEL, IDC_TRIGGER})
        Form.SetEnabled(id, !busy);
    // The duration needs both: nothing busy, and the trigger switched on.
    const bool trigger = !busy && App().Settings.TriggerCOMPort == 1;
    Form.SetEnabled(IDC_TRIGGER_DURATION_LABEL, trigger);
    Form.SetEnabled(IDC_TRIGGER_DURATION, trigger);
    for (int id : {IDC_FILE_PREFIX, IDC_NEXT_INDEX, IDC_OVERWRITE, IDC_FILE_PREFIX_LABEL, IDC_NEXT_INDEX_LABEL,
                   IDC_SAMPLE_LABEL, IDC_SAMPLE})
        Form.SetEnabled(id, !series);
}

void CShutterlaneView::UpdateLiveViewPrompt()
{
    QString prompt;
    // The connection is tested first, since the other two questions only make sense for a
    // connected camera. With live view on, no case applies and the empty prompt leaves the area to
    // the frames.
    if (!IsConnected())
        prompt = kNoCameraPrompt;
    else if (Current->LiveViewSupported == 0)
        prompt = kNoLiveViewPrompt;
    else if (!Current->IsLiveViewOn())
        prompt = kLiveViewOffPrompt;
    // This runs at every control tick, so the text is written only when it has changed.
    if (Form.GetText(IDC_LIVEVIEW) != prompt)
        Form.SetText(IDC_LIVEVIEW, prompt);
}

void CShutterlaneView::UpdateBatteryDisplay()
{
    // A camera in its release call is left alone until it answers.
    if (Current->IsReleasing())
        return;
    const int32_t level = Current->BatteryLevel();
    bool enabled = true;
    int position = level;
    uint32_t color = kGreen;
    // A negative level gives a full green bar, 0 greys out text and bar, and 1 gives an empty red
    // bar. From 2 on the level is the position: 20 is orange, 40 yellow and 41 green.
    if (level < 0) {
        position = 100;
    } else if (level == 0) {
        enabled = false;
    } else if (level == 1) {
        position = 0;
        color = kRed;
    } else {
        color = level <= 20 ? kOrange : level <= 40 ? kYellow : kGreen;
    }
    Form.SetText(IDC_BATTERY_TEXT, BatteryText(level));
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
    // The placeholder's top serves as the margin at the right and the bottom as well. With the
    // placeholder at 200, 10 and a client area of 1000 by 700, the picture gets 790 by 680.
    Form.MoveControl(IDC_LIVEVIEW, QRect(left, top, client.width() - top - left, client.height() - 2 * top));
    Form.Repaint(IDC_LIVEVIEW);
}

// ---------------------------------------------------------------------------
// What the session reports

void CShutterlaneView::ShowTransferEnd(const CTransferResult& result)
{
    Form.SetPosition(IDC_TRANSFER_PROGRESS, 0);
    Form.SetEnabled(IDC_TRANSFER_PROGRESS, false);
    Form.SetText(IDC_IMAGE_COUNT, QString::number(result.ImagesSaved));
    Form.SetText(IDC_LAST_PATH, result.LastSavedFile);
    // Without this, writing the index would run OnNextIndexChanged, which would give this one
    // camera's index and digits to every camera.
    SuppressNotifications = 1;
    // Pads with zeros to the digits in use: index 7 with 4 digits gives "0007", while 12345 keeps
    // all its five.
    Form.SetText(IDC_NEXT_INDEX, QString::asprintf("%0*d", int(result.IndexDigits), int(result.NextIndex)));
    SuppressNotifications = 0;
}

void CShutterlaneView::ShowSourceRemoved()
{
    Form.SetText(IDC_TIMER_INFO, QString());
    Form.SetText(IDC_DEVICE, QStringLiteral("Device: ") + kNoDevice);
    UpdateBatteryDisplay();
    UpdateLiveViewPrompt();
}

void CShutterlaneView::ShowCaptureFailure(const CCaptureOutcome& outcome, const QString& camera)
{
    // Each message is taken as a copy, so the camera's name can be put before its text. An outcome
    // without messages shows nothing.
    for (CUserMessage message : CaptureMessages(outcome)) {
        if (!camera.isEmpty())
            message.Text = camera + QStringLiteral(": ") + message.Text;
        ShowMessage(message);
    }
}

void CShutterlaneView::ShowReleasedAll(const CReleaseAllResult& result)
{
    // Cameras that refused are told first, then the outcomes of those that took part, each under
    // its own name.
    for (const auto& [name, outcome] : result.Refused)
        ShowCaptureFailure(outcome, name);
    for (const CCameraReleaseMoment& camera : result.Cameras)
        ShowCaptureFailure(camera.Outcome, camera.Camera);
}

void CShutterlaneView::OnReleaseAll()
{
    if (Cameras.ConnectedCount() < 2 || Cameras.IsReleasingAll())
        return;
    // On false the result is fetched and shown here; otherwise it arrives later through the
    // ReleasedAll signal.
    if (!Cameras.ReleaseAll())
        ShowReleasedAll(Cameras.LastReleaseAll());
}

void CShutterlaneView::ShowStatus(int64_t secondsLeft, uint32_t taken, uint32_t count)
{
    Form.SetText(IDC_TIMER_INFO, SeriesStatusText(secondsLeft, taken, count));
}

bool CShutterlaneView::event(QEvent* event)
{
    NoteEventReceived(event);
    // A device change is handed to the camera set and reported as handled. Other events must reach
    // QObject, which does its own work on them.
    if (event->type() == AppMessageEventType(WM_DEVICE_CHANGED)) {
        Cameras.OnDeviceChanged();
        return true;
    }
    return QObject::event(event);
}

// ---------------------------------------------------------------------------
// Capture folder, file naming fields and the capture command

bool CShutterlaneView::CheckCaptureFolder()
{
    const CCaptureOutcome folder = Current->CheckCaptureFolder();
    // Passed on whether the check succeeded or not; the messages built from the outcome decide if
    // anything appears.
    ShowCaptureFailure(folder);
    return folder.Succeeded();
}

void CShutterlaneView::OnCameraCapture()
{
    ShowCaptureFailure(Current->Capture());
}

void CShutterlaneView::OnBrowseFolder()
{
    const QString chosen = Form.BrowseForFolder(QStringLiteral("Select video folder"));
    if (!chosen.isEmpty()) {
        CaptureFolderText = QDir::toNativeSeparators(chosen);
        Cameras.SetCaptureFolder(CaptureFolderText);
        App().Settings.SetImageFolder(CaptureFolderText);
        App().Settings.Save();
    }
    // Written on both paths, so after a cancelled dialog the field still shows the folder in use.
    Form.SetText(IDC_CAPTURE_FOLDER, CaptureFolderText);
}

void CShutterlaneView::OnFilePrefixChanged()
{
    if (SuppressNotifications)
        return;
    const QString prefix = Form.GetText(IDC_FILE_PREFIX);
    Cameras.SetFilePrefix(prefix);
    App().Settings.SetImagePrefix(prefix);
    App().Settings.Save();
    // Read after the prefix has reached the sessions, or the sample would still show the old one.
    Form.SetText(IDC_SAMPLE, Current->SampleFileName(QStringLiteral("nef")));
}

void CShutterlaneView::OnNextIndexChanged()
{
    if (SuppressNotifications)
        return;
    const QString text = Form.GetText(IDC_NEXT_INDEX);
    if (text.isEmpty())
        return;
    // Every camera counts on from the index typed (a release of all takes the
    // highest).
    for (size_t i = 0; i < Cameras.Count(); ++i) {
        // The typed text sets two things, the number and its width: "0042" makes the next index 42
        // with 4 digits, and "42" the same index with 2. An empty field has already returned, so
        // clearing it to type anew does not reset the index to 0.
        Cameras.Session(i).SetNextFileIndex(int32_t(LeadingInteger(text)));
        Cameras.Session(i).SetFileIndexDigits(uint32_t(text.size()));
    }
    Form.SetText(IDC_SAMPLE, Current->SampleFileName(QStringLiteral("nef")));
}

void CShutterlaneView::OnOverwriteClicked()
{
    for (size_t i = 0; i < Cameras.Count(); ++i)
        Cameras.Session(i).SetOverwriteFiles(Form.IsChecked(IDC_OVERWRITE));
}

void CShutterlaneView::OnWriteIptcClicked()
{
    App().Settings.WriteIPTCBibble4 = Form.IsChecked(IDC_WRITE_IPTC) ? 1 : 0;
    App().Settings.Save();
}

void CShutterlaneView::OnTriggerClicked()
{
    App().Settings.TriggerCOMPort = Form.IsChecked(IDC_TRIGGER) ? 1 : 0;
    // Lets the duration field follow the check box at once instead of at the next tick.
    UpdateTimerControls();
}

void CShutterlaneView::OnTriggerDurationChanged()
{
    if (SuppressNotifications)
        return;
    // An emptied field keeps the duration set before; converting it would store 0.
    const QString text = Form.GetText(IDC_TRIGGER_DURATION);
    if (text.isEmpty())
        return;
    App().Settings.DurationTriggerCOMPort = int32_t(LeadingInteger(text));
}

// ---------------------------------------------------------------------------
// Capture timer series

bool CShutterlaneView::ReadFields(CSeriesPlan& plan)
{
    CSeriesFields fields;
    // If neither of the two later starts is checked, the series begins at once, so there is a
    // start mode in every case.
    fields.Start = Form.IsChecked(IDC_START_AT)      ? ESeriesStart::AtTime
                   : Form.IsChecked(IDC_START_AFTER) ? ESeriesStart::AfterDelay
                                                     : ESeriesStart::Immediately;
    // Stored before the fields are checked, so the choice is kept even when they are refused. The
    // members below change only once the whole plan has been read.
    StartMode = int32_t(fields.Start);
    fields.ImageCount = Form.GetText(IDC_SERIES_COUNT);
    fields.Interval = Form.GetText(IDC_INTERVAL);
    fields.StartDelay = Form.GetText(IDC_START_DELAY);
    fields.TriggerDuration = Form.GetText(IDC_TRIGGER_DURATION);
    fields.StartDate = Form.GetDate(IDC_START_DATE);
    fields.StartTime = Form.GetTime(IDC_START_TIME);

    uint32_t duration = 0;
    if (const CPlanError error = ReadSeriesFields(fields, plan, duration)) {
        ShowMessage(PlanErrorMessage(error));
        return false;
    }
    ImageCount = plan.ImageCount;
    IntervalSeconds = plan.IntervalSeconds;
    StartDelaySeconds = plan.StartDelaySeconds;
    TriggerDurationField = duration;
    return true;
}

void CShutterlaneView::StartTimer()
{
    CSeriesPlan plan;
    if (!ReadFields(plan) || Session.Series.IsRunning())
        return;
    // Cleared before Start, so that a status reported while starting is not wiped out.
    Form.SetText(IDC_TIMER_INFO, QString());
    // The second place a plan can be refused: ReadFields has judged the fields, and the runner may
    // still decline to start.
    if (const CPlanError error = Session.Series.Start(plan))
        ShowMessage(PlanErrorMessage(error));
}

void CShutterlaneView::StopTimer()
{
    Session.Series.Stop();
}

// ---------------------------------------------------------------------------
// Live view

void CShutterlaneView::OnLiveView()
{
    // Switches to the opposite of the state the session reports, which is why DisconnectSteps asks
    // for that state before calling this.
    if (!Current->IsLiveViewOn()) {
        const CLiveViewRunner::EStart result = Current->SwitchLiveViewOn();
        if (result == CLiveViewRunner::EStart::NotSingleShotMode)
            ShowMessage(LiveViewMessage());
        else if (result == CLiveViewRunner::EStart::Started)
            Form.SetVisible(IDC_LIVEVIEW, true);
    } else {
        Current->SwitchLiveViewOff();
    }
    LayoutLiveView();
}
