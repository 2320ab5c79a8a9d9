#pragma once
#include <QDateTime>
#include <cstdint>

// Every reading of time in the core goes through this clock, so tests can drive
// a timer series or a log line without waiting for real seconds.
class IClock
{
public:
    virtual ~IClock() = default;
    // Local calendar time.
    virtual QDateTime Now() const = 0;
    // Milliseconds since boot as a wrapping signed 32-bit counter.
    virtual int32_t TickCountMs() const = 0;
};

class CSystemClock : public IClock
{
public:
    QDateTime Now() const override;
    int32_t TickCountMs() const override;
};

// The clock the program runs on; SetClock(nullptr) goes back to the system clock.
IClock& Clock();
void SetClock(IClock* clock);
