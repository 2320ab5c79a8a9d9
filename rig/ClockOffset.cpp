/*
 * Estimates how far the controller's clock is from the node's. Add keeps a sliding window of timed
 * exchanges, and the two queries work it out afresh from that window, giving nothing while it is
 * empty.
 */
#include "ClockOffset.h"

#include <algorithm>
#include <vector>

bool CClockOffsetEstimator::Add(const CClockSample& sample)
{
    // A round trip of zero is still accepted.
    if (sample.RoundTripUs() < 0)
        return false;
    Samples.push_back(sample);
    if (Samples.size() > kKeptSamples)
        Samples.pop_front();
    return true;
}

std::optional<int64_t> CClockOffsetEstimator::OffsetUs() const
{
    if (Samples.empty())
        return std::nullopt;
    std::vector<CClockSample> fastest(Samples.begin(), Samples.end());
    std::sort(fastest.begin(), fastest.end(),
              [](const CClockSample& a, const CClockSample& b) { return a.RoundTripUs() < b.RoundTripUs(); });
    // With fewer than three samples, all of them count.
    fastest.resize(std::min(fastest.size(), kFastestUsed));
    // The median of the fastest: one of them delayed on one way alone does
    // not move the estimate.
    std::vector<int64_t> offsets;
    for (const CClockSample& sample : fastest)
        offsets.push_back(sample.OffsetUs());
    std::sort(offsets.begin(), offsets.end());
    // Offsets 100, 104 and 900 give 104; of two, the larger is taken.
    return offsets[offsets.size() / 2];
}

std::optional<int64_t> CClockOffsetEstimator::BestRoundTripUs() const
{
    if (Samples.empty())
        return std::nullopt;
    int64_t best = Samples.front().RoundTripUs();
    for (const CClockSample& sample : Samples)
        best = std::min(best, sample.RoundTripUs());
    return best;
}
