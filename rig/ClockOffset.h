#pragma once
#include <cstdint>
#include <deque>
#include <optional>

// One timed exchange with the controller, in microseconds: the node's clock
// when it asked (t0), the controller's clock when it answered, the node's
// clock when the answer came back (t3).
struct CClockSample
{
    int64_t SentUs = 0;
    int64_t ControllerUs = 0;
    int64_t ReceivedUs = 0;
    int64_t RoundTripUs() const { return ReceivedUs - SentUs; }
    // The controller's clock minus the node's, if the way there and back
    // took as long.
    int64_t OffsetUs() const { return ControllerUs - (SentUs + ReceivedUs) / 2; }
};

// The offset of the node's clock to the controller's, from the fastest of the
// recent exchanges: a slow round trip is slow on one way more often than on
// both, so its midpoint is the least to be trusted.
class CClockOffsetEstimator
{
public:
    // The exchanges remembered, and how many of the fastest of them count.
    static constexpr size_t kKeptSamples = 32;
    static constexpr size_t kFastestUsed = 3;

    // False (and the sample left out) when it cannot be a real exchange: an
    // answer before the question.
    bool Add(const CClockSample& sample);
    // The controller's clock minus the node's; none before the first sample.
    std::optional<int64_t> OffsetUs() const;
    // The round trip of the fastest exchange kept.
    std::optional<int64_t> BestRoundTripUs() const;
    size_t Count() const { return Samples.size(); }
    void Clear() { Samples.clear(); }

private:
    std::deque<CClockSample> Samples;
};
