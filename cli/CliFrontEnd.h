#pragma once
#include "capture/CameraSet.h"
#include "capture/CaptureSession.h"
#include "capture/SessionEvents.h"
#include "CliOptions.h"
#include "CliOutput.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// shutterlane-cli's commands on the capture session. Command line values live
// in the settings record in memory and in the camera control only; the
// settings are never saved.
class CCliFrontEnd : public QObject
{
    Q_OBJECT
public:
    CCliFrontEnd(const CCliOptions& options, CCliOutput& output);
    ~CCliFrontEnd() override;

    // Runs the command; returns the exit code.
    int Run();
    // Ctrl+C or SIGTERM: the first ends a series or a recording after the
    // running work, a second stops waiting for pictures still on their way.
    void Interrupt(int signalNumber);

    // How long a transfer may stay silent before the front end gives up.
    static constexpr int kTransferIdleTimeoutMs = 60000;
    // How long live view may take to measure its frame rate.
    static constexpr int kFrameRateTimeoutMs = 20000;

private:
    void PrepareSettings();
    int RunList();
    int RunCapture();
    int RunSingleShot();
    int RunSeries();
    // Waits for a running series and the pictures of its shots; the exit code.
    int FinishSeries(uint32_t count, bool resumed);
    int RunResume();
    int RunImport();
    int RunRecord();
    // The cameras a command acts on: every connected one for --camera all.
    std::vector<CCaptureSession*> UsedCameras();
    int RunServe();
    // node: this machine's cameras under the rig's controller (CliRig.cpp).
    int RunNode();
    // capture --camera all: every camera released together, once or --count
    // times on the --interval grid.
    int RunReleaseAll();
    // camera name SERIAL NAME.
    int RunCameraName();
    // The reports of a session the command uses.
    void Wire(CCaptureSession& session);
    // The camera a "Saved" line names when several are connected; empty with one.
    QString SavedBy(CCaptureSession& session);
    void ApplyFileOptions();
    // The cameras a series releases: all connected with --camera all.
    uint32_t CamerasInSeries() const;
    // Waits for the pictures asked for from the card (FetchedFromCamera).
    void WaitForFetches();
    void ReportNoCamera();
    bool IsConnected() const;
    void ShowMessage(const CUserMessage& message);
    void OnTransferEnded(const CTransferResult& result, const QString& camera = QString());
    // The name(s) the next shot's files will take, for the "next file" line.
    QString ComingFiles();
    // --histogram: the summary line of a stored picture.
    void PrintHistogram(const CStoredFile& file);
    void OnSeriesStatus(int64_t secondsLeft, uint32_t taken, uint32_t count);

    // Runs the event loop until done() holds, interrupts reach the given count
    // (0: never break), or no transfer activity for idleTimeoutMs (-1: none).
    bool WaitUntil(const std::function<bool()>& done, int idleTimeoutMs, int breakAtInterrupts,
                   const std::function<void()>& onTick = {});
    // Checks at once whether the running wait is over.
    void Wake();
    // A connected camera has released a shot whose files have not all come.
    bool AnyShotPending() const;

    const CCliOptions& Options;
    CCliOutput& Output;
    CCliPrompt PromptSink;
    // Every camera; Session is the one the command uses (the first camera,
    // or the one --camera names).
    std::unique_ptr<CCameraSet> Cameras;
    CCaptureSession* Session = nullptr;
    // --json: the session's events on standard output.
    // The events of each camera's session printed (--json).
    std::vector<std::unique_ptr<CSessionEvents>> Events;
    void FollowEvents(CCaptureSession& session);

    int Interrupts = 0;
    // The transfers of this run's own shots (pictures fetched from the card
    // are counted apart).
    uint32_t TransfersEnded = 0;
    uint32_t TransfersFailed = 0;
    uint32_t ShotsFailed = 0;
    // Cameras that did not release in a release of all.
    uint32_t CamerasFailed = 0;
    uint32_t ShotsReleased = 0;
    uint32_t FetchesFailed = 0;
    QElapsedTimer Activity;
    uint32_t LastStatusTaken = UINT32_MAX;
    std::function<void()> WakeCheck;
};
