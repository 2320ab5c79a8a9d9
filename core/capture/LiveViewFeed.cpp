/*
 * Hands each published JPEG to the registered listeners on the publishing thread, with one mutex
 * held throughout, so a listener that called back into the feed would deadlock.
 */
#include "capture/LiveViewFeed.h"

#include <algorithm>

int CLiveViewFeed::AddListener(Listener listener)
{
    std::lock_guard lock(Lock);
    const int id = NextId++;
    Listeners.emplace_back(id, std::move(listener));
    return id;
}

void CLiveViewFeed::RemoveListener(int id)
{
    std::lock_guard lock(Lock);
    std::erase_if(Listeners, [id](const auto& entry) { return entry.first == id; });
}

bool CLiveViewFeed::HasListeners() const
{
    std::lock_guard lock(Lock);
    return !Listeners.empty();
}

void CLiveViewFeed::Publish(const uint8_t* jpeg, size_t size, std::chrono::steady_clock::time_point fetched)
{
    std::lock_guard lock(Lock);
    // Counted before the early return, so the numbers can have gaps: after three frames without
    // listeners, the first one delivered has Number 4.
    ++Published;
    if (Listeners.empty() || !jpeg || size == 0)
        return;
    auto frame = std::make_shared<CJpegFrame>();
    frame->Jpeg.assign(jpeg, jpeg + size);
    frame->Number = Published;
    frame->Fetched = fetched;
    const std::shared_ptr<const CJpegFrame> shared = std::move(frame);
    for (const auto& entry : Listeners)
        entry.second(shared);
}
