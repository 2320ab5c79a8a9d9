/*
 * Runs a timer series: a periodic tick compares the clock with the time of the next shot, releases
 * the shot when it is due and pulses the serial trigger lines. Start and Resume both set the plan,
 * the shots remaining and the next due time, then hand over to Run. Each tick moves that state
 * forward until no shot remains or a shot fails, and then calls Stop. The end of a pulse runs on
 * the pulse timer's thread, so the port and the pulse identifier are shared under PortLock.
 */
#include "capture/SeriesRunner.h"

#include "base/AppContext.h"
#include "base/Clock.h"
#include "capture/CaptureSession.h"

CSeriesRunner::CSeriesRunner(CCaptureSession& session, QObject* parent) : QObject(parent), Session(session)
{
    // Only the period is set here; the timer itself starts in Run.
    CaptureTimer.setInterval(kCapturePeriodMs);
    connect(&CaptureTimer, &QTimer::timeout, this, &CSeriesRunner::OnCaptureTimer);
}

CSeriesRunner::~CSeriesRunner()
{
    // No pulse end may run once the port and the runner are gone.
    CancelPendingPulse();
    PulseTimers.CancelAll();
}

CPlanError CSeriesRunner::Start(const CSeriesPlan& plan)
{
    if (plan.ImageCount < 1)
        return {CPlanError::EKind::OutOfRange, 1, UINT32_MAX};
    if (plan.IntervalSeconds < 1 || plan.IntervalSeconds > kMaxIntervalSeconds)
        return {CPlanError::EKind::OutOfRange, 1, kMaxIntervalSeconds};
    if (plan.Start == ESeriesStart::AfterDelay &&
        (plan.StartDelaySeconds < kMinStartDelaySeconds || plan.StartDelaySeconds > kMaxStartDelaySeconds))
        return {CPlanError::EKind::OutOfRange, uint64_t(kMinStartDelaySeconds), uint64_t(kMaxStartDelaySeconds)};
    if (TimerRunning)
        return {};
    Plan = plan;
    ShotsRemaining = plan.ImageCount;

    const int64_t now = Clock().Now().toSecsSinceEpoch();
    if (plan.Start == ESeriesStart::Immediately) {
        NextShotTime = now;
    } else if (plan.Start == ESeriesStart::AfterDelay) {
        NextShotTime = now + plan.StartDelaySeconds;
    } else {
        const QTime time = plan.StartTime;
        // Rebuilding the time from hours, minutes and seconds drops the milliseconds, as the
        // series counts in whole seconds.
        const QDateTime start(plan.StartDate, QTime(time.hour(), time.minute(), time.second()), Qt::LocalTime);
        if (!start.isValid())
            return {CPlanError::EKind::InvalidArgument};
        NextShotTime = start.toSecsSinceEpoch();
        // A start equal to the current second is accepted and is due on the first tick.
        if (NextShotTime < now)
            return {CPlanError::EKind::InvalidStartTime};
    }

    TicksMissed = 0;
    Run();
    // Resume makes no such call, since it goes on with a series that was begun earlier.
    Session.JournalSeriesStarted();
    return {};
}

CPlanError CSeriesRunner::Resume(const CSeriesPlan& plan, int64_t nextShotTime, uint32_t ticksDone,
                                 uint32_t ticksMissed)
{
    if (plan.ImageCount < 1 || ticksDone >= plan.ImageCount)
        return {CPlanError::EKind::OutOfRange, 1, UINT32_MAX};
    if (plan.IntervalSeconds < 1 || plan.IntervalSeconds > kMaxIntervalSeconds)
        return {CPlanError::EKind::OutOfRange, 1, kMaxIntervalSeconds};
    if (TimerRunning)
        return {};
    Plan = plan;
    // With 10 images and 4 ticks done, 6 shots remain, and the next tick number comes out as 10 -
    // 6 = 4, continuing the count.
    ShotsRemaining = plan.ImageCount - ticksDone;
    TicksMissed = ticksMissed;
    // Unlike in Start, a time in the past is accepted; the overdue shots are then taken on
    // consecutive ticks.
    NextShotTime = nextShotTime;
    Run();
    return {};
}

// The trigger port is opened and its lines lowered before the timer starts, so the first tick
// finds it ready.
void CSeriesRunner::Run()
{
    Session.TellHookStart();
    TriggerStart();
    CaptureTimer.start();
    TimerRunning = 1;
}

void CSeriesRunner::Stop()
{
    const bool wasRunning = TimerRunning != 0;
    // Cleared before the steps below, so a tick that arrives during them returns at once and
    // IsRunning already says no. The old value decides whether there is an end to journal.
    TimerRunning = 0;
    TriggerStop();
    CaptureTimer.stop();
    if (wasRunning) {
        Session.JournalSeriesEnded(ShotsRemaining == 0 ? ESeriesState::Ended : ESeriesState::Stopped);
        Session.OnSeriesEnded();
    }
    Q_EMIT Ended();
}

void CSeriesRunner::Abort()
{
    // Unlike Stop, which emits Ended even with nothing running, this returns silently in that
    // case.
    if (!TimerRunning && !CaptureTimer.isActive())
        return;
    if (TimerRunning)
        Session.JournalSeriesEnded(ESeriesState::Stopped);
    TimerRunning = 0;
    CaptureTimer.stop();
    Q_EMIT Ended();
}

void CSeriesRunner::OnCaptureTimer()
{
    // A tick that arrives while a shot (or its message box) is still being
    // handled must not start another shot.
    if (TimerRunning != 1 || InCaptureTick)
        return;
    InCaptureTick = true;
    // Clears the flag on each way out of the tick, including the early return and an exception; a
    // flag left set would block all later ticks.
    struct Reset { bool& Flag; ~Reset() { Flag = false; } } reset{InCaptureTick};

    const bool busy = StillReleasing && StillReleasing();
    if (NextShotTime <= Clock().Now().toSecsSinceEpoch() && !busy) {
        // Tick numbers count from zero: with 10 images and 10 remaining, this is tick 0.
        const uint32_t tick = Plan.ImageCount - ShotsRemaining;
        const EReleaseSource source = IsTriggerOpen() ? EReleaseSource::SerialTrigger : EReleaseSource::SeriesTick;
        const CCaptureOutcome outcome = Release ? Release(source, tick) : Session.Capture(source, tick);
        // Journaled before the outcome is looked at, so a failed shot's tick is recorded ahead of
        // the end of the series.
        Session.JournalSeriesTick(tick);
        if (!outcome.Succeeded()) {
            Q_EMIT ShotFailed(outcome);
            // Stop runs before the count goes down. If the last shot fails, ShotsRemaining is
            // still 1, and the series is journaled as stopped, not ended.
            if (TimerRunning)
                Stop();
        }
        --ShotsRemaining;
        // Added to the due time, not to the current time, so delays do not add up. With an
        // interval of 60, a shot due at 1000 but taken at 1003 is followed by one due at 1060.
        NextShotTime += Plan.IntervalSeconds;
        // The series may have been stopped by the failure above or during the release itself, so
        // it must not be ended or reported again.
        if (TimerRunning != 1)
            return;
    }
    if (ShotsRemaining == 0) {
        Stop();
        return;
    }
    // The seconds left are zero or negative while a shot is overdue.
    Q_EMIT StatusChanged(NextShotTime - Clock().Now().toSecsSinceEpoch(), Plan.ImageCount - ShotsRemaining,
                         Plan.ImageCount);
    TriggerTick();
}

// ---------------------------------------------------------------------------
// Serial trigger

bool CSeriesRunner::IsTriggerOpen()
{
    std::lock_guard lock(PortLock);
    return SerialPort.IsOpen();
}

void CSeriesRunner::TriggerStart()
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
        // Linux raises DTR and RTS when a serial port is opened; lowering them lets the first
        // pulse start from low lines.
        SerialPort.ClearDTR();
        SerialPort.ClearRTS();
    } catch (const CSerialException& e) {
        App().Log.Write(" CShutterlaneView::StartTimer() error on open comport %s, error: %s ", qPrintable(port),
                        qPrintable(e.GetErrorMessage()));
    }
}

void CSeriesRunner::TriggerTick()
{
    const CAppSettings& settings = App().Settings;
    // The lines go up and the pulse end is started under one hold of the
    // port: a pulse end that ran in between would clear the new pulse's
    // identifier before it was stored (no later tick would then lower the
    // lines) or lower the lines of the new pulse at once.
    std::lock_guard lock(PortLock);
    if (settings.TriggerCOMPort == 0 || !SerialPort.IsOpen())
        return;
    uint32_t pulseMs = uint32_t(settings.DurationTriggerCOMPort);
    if (pulseMs < 10)
        pulseMs = 10;
    App().Log.Write("CShutterlaneView::OnCaptureTimer() set DTR");
    try {
        SerialPort.SetDTR();
        SerialPort.SetRTS();
    } catch (const CSerialException&) {
    }
    // A pulse longer than the tick period keeps its first end. At 500 ms, the ticks at 200 and 400
    // ms raise the lines again but start no timer; the lines fall at 500 and rise with the tick at
    // 600.
    if (TriggerPulseTimer == 0)
        TriggerPulseTimer = PulseTimers.Start(pulseMs, [this] { TriggerComportTimer(); });
}

void CSeriesRunner::TriggerComportTimer()
{
    std::lock_guard lock(PortLock);
    // Cleared even if the port has closed meanwhile, so that a later tick can start a new pulse
    // end.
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

void CSeriesRunner::CancelPendingPulse()
{
    uint32_t pending = 0;
    {
        std::lock_guard lock(PortLock);
        // Taking the identifier and zeroing it in one step leaves a single caller to cancel it.
        // Zero means no pulse end is pending.
        pending = TriggerPulseTimer.exchange(0);
    }
    // Outside the lock, which a running pulse end needs before Cancel can join it.
    if (pending)
        PulseTimers.Cancel(pending);
}

void CSeriesRunner::TriggerStop()
{
    // The pending pulse end is cancelled (or awaited) before the port closes.
    CancelPendingPulse();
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
