#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// One-shot timers that fire on their own thread and can be cancelled with a
// synchronous kill: after Cancel returns, the callback has either run to its
// end or will never run.
class COneShotTimer
{
public:
    // Delays above this are refused, as the system's multimedia timer refuses them.
    static constexpr uint32_t kMaxDelayMs = 1000000;

    COneShotTimer() = default;
    ~COneShotTimer();
    COneShotTimer(const COneShotTimer&) = delete;
    COneShotTimer& operator=(const COneShotTimer&) = delete;

    // Starts a timer; returns its identifier, or 0 when the delay is refused.
    uint32_t Start(uint32_t delayMs, std::function<void()> callback);
    // Cancels a pending timer, or waits for its callback when it is running
    // (from inside the callback itself it does not wait). Unknown ids do nothing.
    void Cancel(uint32_t id);
    void CancelAll();
    // Timers that have not ended yet.
    size_t PendingCount();

private:
    void ReapFinished();
    struct Pending
    {
        std::thread Thread;
        bool Cancelled = false;
        bool Done = false;
    };
    std::mutex Lock;
    std::condition_variable Wake;
    std::map<uint32_t, std::shared_ptr<Pending>> Timers;
    uint32_t NextId = 1;
};
