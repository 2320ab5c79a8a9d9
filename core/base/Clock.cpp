/*
 * Supplies the program's time through one atomically swapped pointer, which starts at the built-in
 * clock and is never null.
 */
#include "base/Clock.h"

#include <atomic>
#include <ctime>

QDateTime CSystemClock::Now() const
{
    return QDateTime::currentDateTime();
}

int32_t CSystemClock::TickCountMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // The count wraps: after 2147483647 ms, about 24.8 days, it turns negative.
    return int32_t(uint32_t(ms));
}

namespace {
CSystemClock systemClock;
std::atomic<IClock*> currentClock{&systemClock};
}

IClock& Clock()
{
    return *currentClock.load(std::memory_order_acquire);
}

void SetClock(IClock* clock)
{
    currentClock.store(clock ? clock : &systemClock, std::memory_order_release);
}
