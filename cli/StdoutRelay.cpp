#include "StdoutRelay.h"

#include "CliOutput.h"

#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

CStdoutRelay::CStdoutRelay(CCliOutput& output, QObject* parent) : QObject(parent), Output(output)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::fflush(stdout);
    if (::dup2(fds[1], STDOUT_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    ::close(fds[1]);
    ReadFd = fds[0];
    ::fcntl(ReadFd, F_SETFL, ::fcntl(ReadFd, F_GETFL) | O_NONBLOCK);
    // Each write reaches the pipe at once, so a line is there to be passed on
    // before the work that follows it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Notifier = new QSocketNotifier(ReadFd, QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &CStdoutRelay::Drain);
}

CStdoutRelay::~CStdoutRelay()
{
    if (ReadFd < 0)
        return;
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    Drain();
    if (!Pending.isEmpty())
        Output.Error(QString::fromLocal8Bit(Pending));
    delete Notifier;
    ::close(ReadFd);
}

void CStdoutRelay::Drain()
{
    // Passing a line on writes through the output, which asks for a drain
    // again: that inner call has nothing to do.
    if (ReadFd < 0 || Draining)
        return;
    Draining = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(ReadFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        Pending.append(buffer, n);
    }
    for (int end = Pending.indexOf('\n'); end >= 0; end = Pending.indexOf('\n')) {
        Output.Error(QString::fromLocal8Bit(Pending.left(end)));
        Pending.remove(0, end + 1);
    }
    Draining = false;
}
