#pragma once
// shutterlane-cli run as a process of its own, for the end to end tests: the
// real executable of the build, an environment of the test's choice, its exit
// code and both output streams.
#include "base/AppSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

struct CCliRun
{
    int Code = -1;
    QString Out;
    QString Err;
};

// The executable beside the test programs.
inline QString CliProgram()
{
    return CAppSettings::GetAppFolder() + "/shutterlane-cli";
}

// Starts the program without a display (it never opens a window).
inline void StartCli(QProcess& process, const QStringList& arguments, QProcessEnvironment env)
{
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(CliProgram(), arguments);
    ASSERT_TRUE(process.waitForStarted(10000)) << qPrintable(process.errorString());
}

// Runs the program to its end (killed, and a failure, after timeoutMs).
inline CCliRun RunCli(const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs = 120000)
{
    QProcess process;
    CCliRun run;
    StartCli(process, arguments, env);
    if (process.state() == QProcess::NotRunning)
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "shutterlane-cli " << qPrintable(arguments.join(' ')) << " did not end";
        return run;
    }
    run.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Reads the process's standard output into seen until it contains text.
inline bool WaitForOutput(QProcess& process, QString& seen, const QString& text, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!seen.contains(text) && elapsed.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        seen += QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    return seen.contains(text);
}

// A run as a failure message shows it.
inline QString Details(const CCliRun& run)
{
    return "exit " + QString::number(run.Code) + "\n--- stdout\n" + run.Out + "--- stderr\n" + run.Err;
}

inline QStringList FilesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// The frames ffprobe (Debian package ffmpeg) reads from an AVI's MJPG video
// stream; -1 when it reads none or the stream is no MJPG.
inline int FfprobeFrames(const QString& file)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", file});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return -1;
    const QString text = QString::fromLatin1(probe.readAllStandardOutput());
    if (!text.contains("codec_name=mjpeg"))
        return -1;
    const int at = text.indexOf("nb_read_frames=");
    return at < 0 ? -1 : text.mid(at + 15).section('\n', 0, 0).trimmed().toInt();
}
