#pragma once
// The JPEG of each live view frame as the camera delivered it, for those who
// pass it on undecoded (the remote's stream and snapshot). The live view
// worker publishes every frame it fetched; nothing is copied while nobody
// listens, and a listener never slows the worker down: it is called on the
// worker's thread and must only hand the frame on (post it to its own thread).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct CJpegFrame
{
    std::vector<uint8_t> Jpeg;
    // Counts the frames published since the feed was made, from 1.
    uint64_t Number = 0;
    // When the worker had the frame from the camera.
    std::chrono::steady_clock::time_point Fetched;
};

class CLiveViewFeed
{
public:
    using Listener = std::function<void(const std::shared_ptr<const CJpegFrame>&)>;

    // Returns the listener's id for RemoveListener.
    int AddListener(Listener listener);
    // After it returns the listener is not called again (a call running on
    // the worker's thread is waited for).
    void RemoveListener(int id);
    bool HasListeners() const;

    // The worker's call for each frame fetched.
    void Publish(const uint8_t* jpeg, size_t size, std::chrono::steady_clock::time_point fetched);

private:
    // A leaf lock: listeners are called under it and take no lock of ours.
    mutable std::mutex Lock;
    std::vector<std::pair<int, Listener>> Listeners;
    int NextId = 1;
    uint64_t Published = 0;
};
