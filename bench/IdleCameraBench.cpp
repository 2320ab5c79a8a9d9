// An idle connected camera: the capture session connected to the camera that
// libgphoto2 finds (bench/vcamera.sh points it at the virtual D800), its
// camera poll running as in the window, no live view, no series. Prints the
// CPU time (user + system) of this process over the measured seconds, after
// two seconds of settling, as a share of one core.
//
//   bench_idle_camera MODULE_FOLDER [seconds]
#include "base/AppContext.h"
#include "base/Prompt.h"
#include "capture/CaptureSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_idle_camera MODULE_FOLDER [seconds]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    SetPrompt(nullptr);
    CAppSettings& settings = App().Settings;
    settings.ModuleFolders = QStringList{QString::fromLocal8Bit(argv[1])};
    settings.LastModelIndex = 0;
    settings.SetImageFolder(home.path());

    CCaptureSession session;
    session.Open();
    if (session.Connect() != 0 || !session.IsConnected()) {
        std::fprintf(stderr, "no camera connected\n");
        return 1;
    }
    RunFor(2000);
    const double before = CpuSeconds();
    RunFor(seconds * 1000);
    const double cpu = CpuSeconds() - before;
    std::printf("%s idle for %d s: %.3f s CPU, %.2f%% of one core\n", qPrintable(session.DeviceName()), seconds, cpu,
                100.0 * cpu / seconds);
    session.Close();
    return 0;
}
