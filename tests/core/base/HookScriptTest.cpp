// The hook program runner: the environment and order of the runs across a
// series, runs that outlive their limit, and hooks that are missing or fail.
// The hooks are small shell scripts in a temporary folder.
#include "TestSupport.h"
#include "base/AppContext.h"
#include "base/HookScript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 30000;

class HookScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        App().Settings.SetLogfilePath(Dir.filePath("shutterlane.log"));
        App().Settings.EnableLogfile = 1;
    }
    void TearDown() override
    {
        App().Settings.EnableLogfile = 0;
        App().Settings.SetLogfilePath(QString());
        qunsetenv("ARGUMENT");
    }

    // An executable script in the folder with the given body after "#!/bin/sh".
    QString Script(const QString& name, const QString& body)
    {
        const QString path = Dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        EXPECT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    }
    // A hook that appends "ACTION ARGUMENT" (or "<unset>") to seen.txt.
    QString RecordingHook()
    {
        return Script("record-hook", QString("printf '%s %s\\n' \"$ACTION\" \"${ARGUMENT-<unset>}\" >> '%1'")
                                         .arg(Dir.filePath("seen.txt")));
    }
    QStringList Seen() const { return Lines(Dir.filePath("seen.txt")); }
    QString Log() const
    {
        QFile file(Dir.filePath("shutterlane.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    static QStringList Lines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir Dir;
};

TEST_F(HookScriptTest, ASeriesRunsInOrderWithActionAndArgument)
{
    // A stale ARGUMENT of the program's own environment never reaches a hook
    // that is not a download.
    qputenv("ARGUMENT", "stale");
    CHookScript hook;
    hook.SetProgram(RecordingHook());
    const QString spaced = Dir.filePath("with space/img-0002.nef");
    hook.Run(EHookAction::Init);
    hook.Run(EHookAction::Start);
    hook.Run(EHookAction::Download, Dir.filePath("img-0001.nef"));
    hook.Run(EHookAction::Download, Dir.filePath("img-0001.jpg"));
    hook.Run(EHookAction::Download, spaced);
    hook.Run(EHookAction::Stop);
    // Queued, not run: the caller is never held up.
    EXPECT_FALSE(hook.IsIdle());

    ASSERT_TRUE(hook.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(Seen(), (QStringList{"init <unset>", "start <unset>", "download " + Dir.filePath("img-0001.nef"),
                                   "download " + Dir.filePath("img-0001.jpg"), "download " + spaced,
                                   "stop <unset>"}));
    const QString log = Log();
    EXPECT_TRUE(log.contains("--> CHookScript::Run() " + hook.GetProgram() + " ACTION=download ARGUMENT=" + spaced +
                             "\r\n"));
    EXPECT_EQ(log.count("exit code 0\r\n"), 6);
}

// The first run waits until the test lets it go: the runs asked for meanwhile
// wait for it, and then follow in order.
TEST_F(HookScriptTest, RunsOneAtATime)
{
    const QString gate = Dir.filePath("gate");
    const QString seen = Dir.filePath("seen.txt");
    CHookScript hook;
    hook.SetProgram(Script("gated-hook", QString("echo \"begin $ACTION\" >> '%2'\n"
                                                 "[ \"$ACTION\" = init ] && while [ ! -e '%1' ]; do sleep 0.05; done\n"
                                                 "echo \"end $ACTION\" >> '%2'")
                                             .arg(gate, seen)));
    hook.Run(EHookAction::Init);
    hook.Run(EHookAction::Start);
    hook.Run(EHookAction::Stop);
    ASSERT_TRUE(RunEventsUntil([&] { return Seen().contains("begin init"); }, kWaitMs));
    EXPECT_EQ(Seen(), QStringList{"begin init"});
    QFile(gate).open(QIODevice::WriteOnly);
    ASSERT_TRUE(hook.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(Seen(), (QStringList{"begin init", "end init", "begin start", "end start", "begin stop", "end stop"}));
}

TEST_F(HookScriptTest, AHookBeyondItsLimitIsEndedAndTheNextOneRuns)
{
    struct Case { const char* Name; QString Body; };
    const Case cases[] = {
        {"sleeping", "echo waiting\nsleep 1000"},
        // Ignores the polite end: the SIGKILL after the grace ends it.
        {"stubborn", "trap '' TERM\necho waiting\nwhile :; do sleep 1; done"},
    };
    for (const Case& c : cases) {
        const QString hanging = Script(c.Name, c.Body);
        CHookScript hook;
        hook.SetTimeLimitMs(300);
        hook.SetProgram(hanging);
        hook.Run(EHookAction::Start);
        hook.SetProgram(RecordingHook());
        hook.Run(EHookAction::Stop);
        ASSERT_TRUE(hook.WaitUntilIdle(kWaitMs)) << c.Name;
        EXPECT_EQ(Seen(), QStringList{"stop <unset>"}) << c.Name;
        const QString log = Log();
        EXPECT_TRUE(log.contains("CHookScript::Run() ACTION=start output: waiting\r\n")) << c.Name;
        EXPECT_TRUE(log.contains("CHookScript::Run() ACTION=start still running after 300 ms: ending it\r\n")) << c.Name;
        EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=start ended at the time limit\r\n")) << c.Name;
        QFile::remove(Dir.filePath("seen.txt"));
        QFile::remove(Dir.filePath("shutterlane.log"));
    }
}

TEST_F(HookScriptTest, MissingOrFailingHooksAreLoggedAndTheQueueGoesOn)
{
    const QString missing = Dir.filePath("no-such-hook");
    QFile notExecutable(Dir.filePath("not-executable"));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("#!/bin/sh\nexit 0\n");
    notExecutable.close();
    const QString failing = Script("failing", "echo \"cannot upload $ARGUMENT\" >&2\nexit 3");

    CHookScript hook;
    hook.SetProgram(missing);
    hook.Run(EHookAction::Init);
    hook.SetProgram(notExecutable.fileName());
    hook.Run(EHookAction::Start);
    hook.SetProgram(failing);
    hook.Run(EHookAction::Download, "/shots/img-0001.nef");
    hook.SetProgram(RecordingHook());
    hook.Run(EHookAction::Stop);
    ASSERT_TRUE(hook.WaitUntilIdle(kWaitMs));

    EXPECT_EQ(Seen(), QStringList{"stop <unset>"});
    const QString log = Log();
    EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=init " + missing + " could not be started")) << qPrintable(log);
    EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=start " + notExecutable.fileName() + " could not be started"));
    EXPECT_TRUE(log.contains("CHookScript::Run() ACTION=download output: cannot upload /shots/img-0001.nef\r\n"));
    EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=download exit code 3\r\n"));
    EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=stop exit code 0\r\n"));
}

// Output without line ends, and more of it than the log keeps.
TEST_F(HookScriptTest, AChattyHooksOutputIsCutInTheLog)
{
    CHookScript hook;
    hook.SetProgram(Script("chatty", "head -c 300000 /dev/zero | tr '\\0' x\necho\necho last line"));
    hook.Run(EHookAction::Stop);
    ASSERT_TRUE(hook.WaitUntilIdle(kWaitMs));
    const QString log = Log();
    EXPECT_TRUE(log.contains("CHookScript::Run() ACTION=stop output beyond 65536 bytes dropped")) << qPrintable(log.right(300));
    EXPECT_FALSE(log.contains("output: last line"));
    EXPECT_LT(log.size(), 100000);
    EXPECT_TRUE(log.contains("<-- CHookScript::Run() ACTION=stop exit code 0\r\n"));
}

TEST_F(HookScriptTest, NoProgramRunsNothing)
{
    CHookScript hook;
    hook.Run(EHookAction::Init);
    EXPECT_TRUE(hook.IsIdle());
    EXPECT_TRUE(hook.WaitUntilIdle(0));
    EXPECT_FALSE(Log().contains("CHookScript"));
}

// A destroyed runner ends its running hook and everything it started.
TEST_F(HookScriptTest, DestroyingTheRunnerEndsTheRunningHook)
{
    const QString pidFile = Dir.filePath("sleeper.pid");
    {
        CHookScript hook;
        hook.SetProgram(Script("sleeper", QString("sleep 1000 &\necho $! > '%1'\nwait").arg(pidFile)));
        hook.Run(EHookAction::Init);
        ASSERT_TRUE(RunEventsUntil([&] { return !Lines(pidFile).isEmpty(); }, kWaitMs));
    }
    const QString pid = Lines(pidFile).value(0).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // The sleeper was the hook's child: gone (or a zombie of no one's) once its group was killed.
    EXPECT_TRUE(RunEventsUntil(
        [&] {
            QFile status("/proc/" + pid + "/status");
            if (!status.open(QIODevice::ReadOnly))
                return true;
            return status.readAll().contains("State:\tZ");
        },
        kWaitMs));
    EXPECT_TRUE(Log().contains("CHookScript: ACTION=init ended: the program is closing\r\n"));
}

} // namespace
