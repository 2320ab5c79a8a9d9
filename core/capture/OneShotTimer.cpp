/*
 * Gives each timer its own thread, which sleeps on a condition variable shared by all timers until
 * its deadline or its cancellation. One mutex guards the map and the flags of its entries; it is
 * free while a callback runs and during a join, because an ending thread needs it to set Done.
 * Ended timers stay in the map until a later Start, PendingCount or Cancel takes them out.
 */
#include "capture/OneShotTimer.h"

#include <chrono>
#include <vector>

COneShotTimer::~COneShotTimer()
{
    CancelAll();
}

uint32_t COneShotTimer::Start(uint32_t delayMs, std::function<void()> callback)
{
    if (delayMs > kMaxDelayMs)
        return 0;
    ReapFinished();
    // Held until the entry is in the map: the new thread needs this lock first, so even with a
    // delay of 0 the callback cannot run before its timer is registered.
    std::lock_guard lock(Lock);
    const uint32_t id = NextId++;
    if (NextId == 0)
        NextId = 1;
    auto pending = std::make_shared<Pending>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    pending->Thread = std::thread([this, pending, deadline, cb = std::move(callback)] {
        {
            std::unique_lock wait(Lock);
            if (Wake.wait_until(wait, deadline, [&] { return pending->Cancelled; }))
                return;
            // Past this point Cancel waits for the callback instead of stopping it.
            pending->Cancelled = true;
        }
        cb();
        std::lock_guard done(Lock);
        pending->Done = true;
    });
    Timers.emplace(id, std::move(pending));
    return id;
}

void COneShotTimer::Cancel(uint32_t id)
{
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(Lock);
        auto it = Timers.find(id);
        if (it == Timers.end())
            return;
        pending = it->second;
        Timers.erase(it);
        pending->Cancelled = true;
    }
    // Wakes every waiting thread, because notify_one could reach only another timer's.
    Wake.notify_all();
    if (pending->Thread.get_id() == std::this_thread::get_id())
        pending->Thread.detach();
    else if (pending->Thread.joinable())
        pending->Thread.join();
}

void COneShotTimer::CancelAll()
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(Lock);
        for (const auto& entry : Timers)
            ids.push_back(entry.first);
    }
    for (uint32_t id : ids)
        Cancel(id);
}

void COneShotTimer::ReapFinished()
{
    std::vector<std::shared_ptr<Pending>> finished;
    {
        std::lock_guard lock(Lock);
        for (auto it = Timers.begin(); it != Timers.end();) {
            // When a callback calls Start, its own Done is still false, so the thread does not try
            // to join itself.
            if (it->second->Done) {
                finished.push_back(it->second);
                it = Timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& pending : finished)
        if (pending->Thread.joinable())
            pending->Thread.join();
}

size_t COneShotTimer::PendingCount()
{
    ReapFinished();
    std::lock_guard lock(Lock);
    return Timers.size();
}
