#pragma once
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "view/MemoryForm.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>

class CShutterlaneView;

// The capture form of the command line: it keeps what the view writes, like
// CMemoryForm, and tells the front end about transfers and the series status.
class CCliForm : public CMemoryForm
{
public:
    void SetText(int id, const QString& text) override;
    void SetEnabled(int id, bool enabled) override;
    void SetPosition(int id, int position) override;

    // Reported only while Watching (not during the view's initial update).
    bool Watching = false;
    std::function<void(const QString&)> TimerInfoChanged;
    std::function<void()> TransferBegun;
    std::function<void(int done, int total)> TransferProgress;
    // After the view's last step of a transfer end (sidecar written, next
    // index shown).
    std::function<void()> TransferEnded;
};

// shutterlane-cli's commands on the capture view of the window, driven
// through its command identifiers and a form without widgets. Command line
// values live in the settings record in memory and in the camera control
// only; the settings are never saved.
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
    int RunRecord();
    void ReportNoCamera();
    bool IsConnected() const;
    void OnTransferEnded();
    void OnTimerInfo(const QString& text);

    // Runs the event loop until done() holds, interrupts reach the given count
    // (0: never break), or no transfer activity for idleTimeoutMs (-1: none).
    bool WaitUntil(const std::function<bool()>& done, int idleTimeoutMs, int breakAtInterrupts,
                   const std::function<void()>& onTick = {});

    const CCliOptions& Options;
    CCliOutput& Output;
    CCliPrompt PromptSink;
    CCliForm Form;
    std::unique_ptr<CShutterlaneView> View;

    int Interrupts = 0;
    uint32_t TransfersEnded = 0;
    uint32_t TransfersFailed = 0;
    uint32_t SavedBefore = 0;
    QElapsedTimer Activity;
    QString LastStatusKey;
};
