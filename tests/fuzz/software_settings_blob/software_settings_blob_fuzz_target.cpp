// Fuzz target over the software-feature settings a camera's user set gives
// back: the blob is applied to a serializer with entries of every kind
// (switch, checked integer, checked float, byte range), as a whole and as a
// bare range section.
//
// Input: the blob. A crash, a sanitizer report, a value applied outside its
// range, or settings that do not survive a save and a restore unchanged is
// a finding.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "gds_service/image_setting_traits.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "../../libs/service-base/src/gds_helper/logging_fixture.h"

namespace {

using gds_service::soft_prop_serialization::serializer_object;

struct settings {
    bool enabled = false;
    float gamma = 1.0f;
    int contrast = 0;
    std::vector<std::byte> matrix;
    serializer_object serializer;

    settings()
    {
        serializer.add_bool<false>("Enabled", &enabled);
        // The limits the service saves these settings with.
        serializer.add_checked<img_lib::gamma>("Gamma", std::atomic_ref(gamma));
        serializer.add_checked<img_lib::contrast>("Contrast", std::atomic_ref(contrast));
        serializer.add_range_entry(
            "Matrix", [this](std::span<const std::byte> bytes) { matrix.assign(bytes.begin(), bytes.end()); },
            [this] { return matrix; }, [this](std::string_view) { matrix.clear(); });
    }

    void check_ranges() const
    {
        if (std::isnan(gamma) || gamma < img_lib::gamma::min || gamma > img_lib::gamma::max ||
            contrast < img_lib::contrast::min || contrast > img_lib::contrast::max)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Refusals are logged; the fuzzer wants none of that output.
    static const auto logging = set_up_quiet_logging(gds_helper::log::level::off);
    const std::span<const std::byte> blob(reinterpret_cast<const std::byte*>(data), size);

    settings restored;
    (void)restored.serializer.deserialize_from_blob(blob);
    restored.check_ranges();
    settings sectioned;
    sectioned.serializer.deserialize_range_entries_blob_from_span(blob);

    // Whatever was restored saves and restores again unchanged (a range value
    // longer than a save takes is left out of it by design).
    const auto saved = restored.serializer.serialize_to_blob();
    settings again;
    if (!again.serializer.deserialize_from_blob(saved) || again.serializer.serialize_to_blob() != saved ||
        again.enabled != restored.enabled ||
        (restored.matrix.size() <= serializer_object::max_range_value_size && again.matrix != restored.matrix))
        std::abort();
    restored.serializer.reset_to_defaults("Default");
    restored.check_ranges();
    return 0;
}
