/*
 * Runs an external program for each requested action, one process at a time and in the order of
 * the requests. Run() queues a request and posts StartNext(), which launches the front entry with
 * ACTION, and for a download ARGUMENT, in its environment. Output is logged line by line
 * meanwhile. A run ends in OnFinished() or, if it could not start, in OnErrorOccurred(); both call
 * EndRun(), which posts the next start. Lock guards the queue, Busy, the program and the time
 * limit; Process, Current and the output state are touched without it, so they belong to this
 * object's thread.
 */
#include "base/HookScript.h"

#include "base/AppContext.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

const char* HookActionName(EHookAction action)
{
    switch (action) {
    case EHookAction::Init:
        return "init";
    case EHookAction::Start:
        return "start";
    case EHookAction::Download:
        return "download";
    case EHookAction::Stop:
        return "stop";
    }
    return "";
}

CHookScript::CHookScript(QObject* parent) : QObject(parent)
{
    LimitTimer.setSingleShot(true);
    GraceTimer.setSingleShot(true);
    connect(&LimitTimer, &QTimer::timeout, this, &CHookScript::OnTimeLimit);
    connect(&GraceTimer, &QTimer::timeout, this, &CHookScript::OnGraceEnded);
}

// Waiting runs are dropped, and a running process is killed with its group at once, without the
// grace period. Its signals are cut first, so that the wait of at most a second cannot call back
// into an object being destroyed.
CHookScript::~CHookScript()
{
    {
        std::lock_guard lock(Lock);
        if (!Queue.empty())
            App().Log.Write("\t\tCHookScript: %d queued run(s) dropped", int(Queue.size()));
        Queue.clear();
    }
    if (Process) {
        Process->disconnect(this);
        if (Process->state() != QProcess::NotRunning) {
            App().Log.Write("\t\tCHookScript: ACTION=%s ended: the program is closing", HookActionName(Current.Action));
            SignalGroup(SIGKILL);
            Process->waitForFinished(1000);
        }
    }
}

void CHookScript::SetProgram(const QString& program)
{
    std::lock_guard lock(Lock);
    Program = program;
}

QString CHookScript::GetProgram() const
{
    std::lock_guard lock(Lock);
    return Program;
}

void CHookScript::SetTimeLimitMs(int limitMs)
{
    std::lock_guard lock(Lock);
    // Zero or a negative limit restores the default, so no run goes unlimited.
    TimeLimitMs = limitMs > 0 ? limitMs : kDefaultTimeLimitMs;
}

void CHookScript::Run(EHookAction action, const QString& argument)
{
    {
        std::lock_guard lock(Lock);
        if (Program.isEmpty())
            return;
        // The program is stored with the request, so a later SetProgram() does not change runs
        // already queued.
        Queue.push_back({Program, action, action == EHookAction::Download ? argument : QString()});
    }
    // Queued, so the caller returns at once and the process is created on this object's thread,
    // whichever thread called.
    QMetaObject::invokeMethod(this, &CHookScript::StartNext, Qt::QueuedConnection);
}

bool CHookScript::IsIdle() const
{
    std::lock_guard lock(Lock);
    // Busy covers the time when the last entry has left the queue but its process still runs.
    return Queue.empty() && !Busy;
}

bool CHookScript::WaitUntilIdle(int timeoutMs)
{
    // The timer is an event too: it wakes the waiting loop when nothing else arrives before the
    // deadline.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!IsIdle() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return IsIdle();
}

void CHookScript::StartNext()
{
    // Each accepted Run() posts a call, so some arrive during a run. Returning loses nothing,
    // because EndRun() posts another while entries wait.
    if (Process)
        return;
    int limitMs = kDefaultTimeLimitMs;
    {
        std::lock_guard lock(Lock);
        if (Queue.empty())
            return;
        Current = Queue.front();
        Queue.pop_front();
        Busy = true;
        limitMs = TimeLimitMs;
    }

    App().Log.Write("--> CHookScript::Run() %s ACTION=%s ARGUMENT=%s", qPrintable(Current.Program),
                    HookActionName(Current.Action), qPrintable(Current.Argument));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ACTION"), QString::fromLatin1(HookActionName(Current.Action)));
    // An ARGUMENT inherited from the program's own environment is removed, or the hook would take
    // it for one of this run.
    if (Current.Action == EHookAction::Download)
        environment.insert(QStringLiteral("ARGUMENT"), Current.Argument);
    else
        environment.remove(QStringLiteral("ARGUMENT"));

    Process = new QProcess(this);
    Process->setProcessEnvironment(environment);
    Process->setProcessChannelMode(QProcess::MergedChannels);
    Process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that the time limit ends whatever the hook started.
    Process->setChildProcessModifier([] { ::setsid(); });
    connect(Process, &QProcess::readyRead, this, &CHookScript::OnReadyRead);
    connect(Process, &QProcess::finished, this, &CHookScript::OnFinished);
    connect(Process, &QProcess::errorOccurred, this, &CHookScript::OnErrorOccurred);
    EndedAtLimit = false;
    Pending.clear();
    OutputBytes = 0;
    // Started before the process: should the start fail straight away, EndRun() has to find the
    // timer running to stop it.
    LimitTimer.start(limitMs);
    Process->start(Current.Program, QStringList());
}

void CHookScript::OnReadyRead()
{
    LogOutput(false);
}

void CHookScript::LogOutput(bool all)
{
    if (!Process)
        return;
    Pending += Process->readAll();
    qsizetype start = 0;
    // With "a\nb\nc" pending, a and b are logged and c is kept until its line end arrives or the
    // process finishes.
    for (qsizetype end; (end = Pending.indexOf('\n', start)) >= 0; start = end + 1)
        LogLine(Pending.mid(start, end - start));
    Pending.remove(0, start);
    // A line longer than the log keeps of a message is taken as it is, so
    // output without line ends never piles up here.
    if (!Pending.isEmpty() && (all || Pending.size() > CLogFile::kMaxMessageBytes)) {
        LogLine(Pending);
        Pending.clear();
    }
}

void CHookScript::LogLine(QByteArray line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    // The total is compared before this line is added, so the line that crosses the limit is still
    // logged; later ones are only counted.
    if (OutputBytes < kMaxOutputBytes)
        App().Log.Write("\t\tCHookScript::Run() ACTION=%s output: %s", HookActionName(Current.Action), line.constData());
    OutputBytes += line.size() + 1;
}

void CHookScript::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    // Flushes a last line without a line end; it needs Process, so it comes before EndRun().
    LogOutput(true);
    if (OutputBytes > kMaxOutputBytes)
        App().Log.Write("\t\tCHookScript::Run() ACTION=%s output beyond %d bytes dropped (%lld bytes in all)",
                        HookActionName(Current.Action), kMaxOutputBytes, static_cast<long long>(OutputBytes));
    // Tested first, because a process ended by the limit's signal would otherwise be reported as a
    // crash.
    if (EndedAtLimit)
        App().Log.Write("<-- CHookScript::Run() ACTION=%s ended at the time limit", HookActionName(Current.Action));
    else if (status == QProcess::CrashExit)
        App().Log.Write("<-- CHookScript::Run() ACTION=%s ended by a signal", HookActionName(Current.Action));
    else
        App().Log.Write("<-- CHookScript::Run() ACTION=%s exit code %d", HookActionName(Current.Action), exitCode);
    EndRun();
}

// A crash raises an error as well, followed by finished. Ending the run here too would make the
// second EndRun() use a null Process.
void CHookScript::OnErrorOccurred(QProcess::ProcessError error)
{
    // Only a failed start comes without a finished signal.
    if (error != QProcess::FailedToStart)
        return;
    App().Log.Write("<-- CHookScript::Run() ACTION=%s %s could not be started: %s", HookActionName(Current.Action),
                    qPrintable(Current.Program), qPrintable(Process->errorString()));
    EndRun();
}

void CHookScript::OnTimeLimit()
{
    if (!Process)
        return;
    EndedAtLimit = true;
    App().Log.Write("\t\tCHookScript::Run() ACTION=%s still running after %d ms: ending it",
                    HookActionName(Current.Action), LimitTimer.interval());
    // SIGTERM lets the hook clean up; if it is still running after kGraceMs, OnGraceEnded() sends
    // SIGKILL. EndRun() stops that timer when the process goes in time.
    SignalGroup(SIGTERM);
    GraceTimer.start(kGraceMs);
}

void CHookScript::OnGraceEnded()
{
    SignalGroup(SIGKILL);
}

void CHookScript::SignalGroup(int signal)
{
    const qint64 pid = Process ? Process->processId() : 0;
    if (pid <= 0)
        return;
    // A negative pid addresses the whole group. Where that fails, for instance because the child
    // has not yet reached setsid(), the process alone is signalled.
    if (::kill(-pid_t(pid), signal) != 0)
        ::kill(pid_t(pid), signal);
}

void CHookScript::EndRun()
{
    LimitTimer.stop();
    GraceTimer.stop();
    // Called from the process's own signals: it is deleted once they return.
    Process->disconnect(this);
    Process->deleteLater();
    Process = nullptr;
    {
        std::lock_guard lock(Lock);
        Busy = false;
        // A request added after this check posts its own StartNext(), so none is left waiting.
        if (Queue.empty())
            return;
    }
    QMetaObject::invokeMethod(this, &CHookScript::StartNext, Qt::QueuedConnection);
}
