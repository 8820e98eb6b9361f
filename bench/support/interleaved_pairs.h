// Comparing cases measured in one run, taken in turns: a shared machine's
// load then falls on every case alike, and each round gives one sample of
// every case, so two cases compare sample by sample (an adjacent pair)
// rather than through figures taken at different times.
//
//   orv_bench::interleaved_samples samples(3);
//   for (std::size_t round = 0; round < rounds; ++round)
//       for (std::size_t step = 0; step < 3; ++step) {
//           const std::size_t which = orv_bench::case_in_turn(round, step, 3);
//           samples.add(which, time_case(which));
//       }
//   samples.of(0);                     // every sample of case 0, in round order
//   orv_bench::quantiles_of(samples.of(0));          // median and p99
//   orv_bench::pair_ratios(samples.of(1), samples.of(0));      // 1 / 0, with its spread
//   orv_bench::pair_differences(samples.of(1), samples.of(0)); // 1 - 0, median and p99
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace orv_bench {

/// The case taken at `step` of `round`: the order rotates from round to
/// round, so each case runs in each position (first after a pause, right
/// after any other case) equally often.
inline std::size_t case_in_turn(std::size_t round, std::size_t step, std::size_t cases)
{
    return (round + step) % cases;
}

/// The value at fraction `q` (0..1) of `values`, which it sorts; 0 when empty.
inline double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto last = values.size() - 1;
    return values[std::min(last, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

struct quantiles {
    double median = 0;
    double p99 = 0;
};

inline quantiles quantiles_of(std::span<const double> samples)
{
    std::vector<double> sorted(samples.begin(), samples.end());
    const double median = quantile(sorted, 0.5);
    return {median, quantile(sorted, 0.99)};
}

/// A ratio's median over adjacent pairs, and the 10th and 90th percentiles
/// of the pairs' ratios (its spread).
struct ratio_spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

/// The ratios `numerator[i] / denominator[i]` of the samples taken in the
/// same round (pairs with a zero denominator are left out).
inline ratio_spread pair_ratios(std::span<const double> numerator, std::span<const double> denominator)
{
    std::vector<double> ratios;
    const std::size_t pairs = std::min(numerator.size(), denominator.size());
    ratios.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i)
        if (denominator[i] > 0)
            ratios.push_back(numerator[i] / denominator[i]);
    ratio_spread spread;
    spread.median = quantile(ratios, 0.5);
    spread.low = quantile(ratios, 0.1);
    spread.high = quantile(ratios, 0.9);
    return spread;
}

/// The median and p99 of `minuend[i] - subtrahend[i]` over the samples taken
/// in the same round: what one case adds to the other.
inline quantiles pair_differences(std::span<const double> minuend, std::span<const double> subtrahend)
{
    std::vector<double> differences;
    const std::size_t pairs = std::min(minuend.size(), subtrahend.size());
    differences.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i)
        differences.push_back(minuend[i] - subtrahend[i]);
    return quantiles_of(differences);
}

/// One series of samples per case, in the order they were taken; the i-th
/// samples of two cases form a pair when every round adds one to each.
class interleaved_samples {
public:
    explicit interleaved_samples(std::size_t cases) : series_(cases) {}

    void reserve(std::size_t rounds)
    {
        for (auto& series : series_)
            series.reserve(rounds);
    }
    void add(std::size_t which, double sample) { series_.at(which).push_back(sample); }
    std::span<const double> of(std::size_t which) const { return series_.at(which); }
    std::size_t cases() const noexcept { return series_.size(); }

private:
    std::vector<std::vector<double>> series_;
};

} // namespace orv_bench
