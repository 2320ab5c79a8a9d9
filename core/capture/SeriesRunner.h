#pragma once
#include "capture/CaptureOutcome.h"
#include "capture/OneShotTimer.h"
#include "capture/SeriesPlan.h"
#include "capture/SerialPort.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>

class CCaptureSession;

// The timer series: a shot whenever the next one is due on the series' grid
// (checked every 200 ms), overdue shots on consecutive ticks, and the serial
// trigger's DTR/RTS pulse on every tick while the series runs.
class CSeriesRunner : public QObject
{
    Q_OBJECT
public:
    explicit CSeriesRunner(CCaptureSession& session, QObject* parent = nullptr);
    ~CSeriesRunner() override;

    // Starts the series; the error when the plan is refused (or one already
    // runs: then nothing changes and the error is None).
    CPlanError Start(const CSeriesPlan& plan);
    // Goes on with a series an earlier run of the program began: ticksDone of
    // its ticks have gone by (ticksMissed of them missed), and the next is
    // due at nextShotTime (seconds since 1970-01-01 UTC, on its grid).
    CPlanError Resume(const CSeriesPlan& plan, int64_t nextShotTime, uint32_t ticksDone, uint32_t ticksMissed);
    // Ends the series and the trigger (Ctrl+T, a failed shot, the last shot).
    void Stop();
    // Ends the series without the trigger's stop steps (the camera is gone).
    void Abort();
    bool IsRunning() const { return TimerRunning != 0; }
    bool IsTickTimerActive() const { return CaptureTimer.isActive(); }
    // Whether the trigger port is open (it may fail to open; the series runs anyway).
    bool IsTriggerOpen();

    // How a shot of the series is released when it is not the session's own
    // capture (several cameras released together, once per tick), whether
    // the series then goes on while the session's camera is away, and
    // whether the last such release is still on its way (its calls return on
    // threads of their own): a shot due meanwhile is overdue and taken on the
    // first tick after, as one camera's shot is after a long release.
    using CRelease = std::function<CCaptureOutcome(EReleaseSource source, uint32_t tick)>;
    void SetRelease(CRelease release, std::function<bool()> goesOnWithoutCamera,
                    std::function<bool()> stillReleasing = {})
    {
        Release = std::move(release);
        GoesOnWithoutCamera = std::move(goesOnWithoutCamera);
        StillReleasing = std::move(stillReleasing);
    }
    bool OutlivesCamera() const { return GoesOnWithoutCamera && GoesOnWithoutCamera(); }

    // The 200 ms tick.
    void OnCaptureTimer();

    CSeriesPlan Plan;
    int64_t NextShotTime = 0;
    uint32_t ShotsRemaining = 0;
    // Ticks that passed while no program ran the series (a resumed series).
    uint32_t TicksMissed = 0;
    int32_t TimerRunning = 0;

    CSerialPort SerialPort;
    std::atomic<uint32_t> TriggerPulseTimer{0};

Q_SIGNALS:
    // After each tick that leaves the series running.
    void StatusChanged(int64_t secondsLeft, uint32_t taken, uint32_t count);
    // A shot of the series failed; the series ends right after.
    void ShotFailed(const CCaptureOutcome& outcome);
    // The series has ended (by the last shot, a failure, Stop or Abort).
    void Ended();

private:
    void TriggerStart();
    void TriggerTick();
    void TriggerStop();
    void TriggerComportTimer();
    void CancelPendingPulse();
    void Run();

    CCaptureSession& Session;
    CRelease Release;
    std::function<bool()> GoesOnWithoutCamera;
    std::function<bool()> StillReleasing;
    QTimer CaptureTimer;
    bool InCaptureTick = false;
    // Serialises the port and TriggerPulseTimer between the tick and the
    // pulse end (which runs on the timer's own thread).
    std::mutex PortLock;
    COneShotTimer PulseTimers;
};
