#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <deque>
#include <mutex>

// The step of a session a hook run reports, in gphoto2's --hook-script
// words: ACTION=init when a camera is connected, start before a shot or a
// series, download after each stored file (ARGUMENT = its full path, after
// its sidecars), stop at the end of a series and at disconnect (the command
// line tells it once: see CCaptureSession::HookStopOnce).
enum class EHookAction { Init, Start, Download, Stop };

// "init", "start", "download", "stop".
const char* HookActionName(EHookAction action);

// Runs the user's hook program, as gphoto2 does, after the steps of a session.
//
// The program is started directly (no shell, no arguments) with the
// environment of this process plus ACTION and, for download, ARGUMENT. Runs
// are queued and made one at a time in the order asked for, each in a process
// group of its own, with standard input empty. A run that outlives the time
// limit is ended (SIGTERM to its group, SIGKILL after kGraceMs). Its output,
// exit status, a program that cannot be started and a run that was ended all
// go to the log; none of them is reported to the caller.
//
// Run returns at once from any thread: the runs are made by the thread that
// owns this object, through its event loop, so a hook never holds up a
// transfer or the live view. Destroying the object ends a running hook and
// drops the queue.
class CHookScript : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeLimitMs = 60000;
    // Between the SIGTERM at the time limit and the SIGKILL.
    static constexpr int kGraceMs = 2000;
    // Output kept in the log per run; the rest is counted and dropped.
    static constexpr int kMaxOutputBytes = 64 * 1024;

    explicit CHookScript(QObject* parent = nullptr);
    ~CHookScript() override;

    // The program's path; empty runs nothing. Queued runs keep the program
    // they were queued with.
    void SetProgram(const QString& program);
    QString GetProgram() const;
    void SetTimeLimitMs(int limitMs);

    // Queues one run of the program.
    void Run(EHookAction action, const QString& argument = QString());

    // True when nothing is queued or running.
    bool IsIdle() const;
    // Handles the owner thread's events until every queued run has ended or
    // timeoutMs has passed; true when idle. For the owner thread only (the
    // command line before it exits, tests).
    bool WaitUntilIdle(int timeoutMs);

private:
    struct Request
    {
        QString Program;
        EHookAction Action;
        QString Argument;
    };

    void StartNext();
    void OnReadyRead();
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    void OnErrorOccurred(QProcess::ProcessError error);
    void OnTimeLimit();
    void OnGraceEnded();
    void LogOutput(bool all);
    void LogLine(QByteArray line);
    void EndRun();
    void SignalGroup(int signal);

    mutable std::mutex Lock; // guards Program, Queue and Busy
    QString Program;
    std::deque<Request> Queue;
    bool Busy = false; // a run has been taken from the queue and has not ended
    int TimeLimitMs = kDefaultTimeLimitMs;

    // Owner thread only.
    QProcess* Process = nullptr;
    Request Current;
    QTimer LimitTimer;
    QTimer GraceTimer;
    bool EndedAtLimit = false;
    QByteArray Pending; // output not yet logged: a line without its end
    qint64 OutputBytes = 0;
};
