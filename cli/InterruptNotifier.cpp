/*
 * Carries SIGINT and SIGTERM from the signal handler to the event loop through one non-blocking
 * pipe in file-level state. The handler writes a byte, the socket notifier wakes, and ReadPipe
 * emits Interrupted for each byte. A second instance made while the first holds the pipe gets no
 * notifier and changes nothing.
 */
#include "InterruptNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnInterruptSignal(int signalNumber)
{
    // Only async-signal-safe work here: one byte into the pipe.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_pipe[1] >= 0) {
        const ssize_t written = ::write(g_pipe[1], &byte, 1);
        (void)written;
    }
    // The interrupted code may be about to read errno, which write can overwrite.
    errno = saved;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

CInterruptNotifier::CInterruptNotifier(QObject* parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &CInterruptNotifier::ReadPipe);
    SetHandler(&OnInterruptSignal);
}

CInterruptNotifier::~CInterruptNotifier()
{
    if (!Notifier)
        return;
    // Default handling returns before the pipe closes, so no later signal writes to a closed
    // descriptor.
    SetHandler(SIG_DFL);
    delete Notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CInterruptNotifier::ReadPipe()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], bytes, sizeof bytes);
        // An empty non-blocking pipe returns -1, which ends the loop.
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT Interrupted(int(bytes[i]));
    }
}
