// The ranges and reset values of the software image settings that the
// service saves with a camera's user sets. The producer's pipeline is built
// for these ranges; a saved value outside them is not restored.
#pragma once

namespace img_lib {

// Gamma's lowest value is the single-precision 0.01 that the feature's Min
// states and the block holds, so a gamma saved at its minimum restores.
struct gamma {
    static constexpr double min = static_cast<double>(0.01F);
    static constexpr double max = 4.0;
    static constexpr double default_value = 1.0;
};

struct contrast {
    static constexpr int min = -64;
    static constexpr int max = 255;
    static constexpr int default_value = 0;
};

struct sharpness {
    static constexpr int min = 0;
    static constexpr int max = 14;
    static constexpr int default_value = 0;
};

struct denoise {
    static constexpr int min = 0;
    static constexpr int max = 25;
    static constexpr int default_value = 0;
};

struct saturation {
    static constexpr double min = 0.0;
    static constexpr double max = 400.0;
    static constexpr double default_value = 100.0;
};

struct hue {
    static constexpr double min = -180.0;
    static constexpr double max = 180.0;
    static constexpr double default_value = 0.0;
};

namespace tonemapping {

struct intensity {
    static constexpr double min = -8.0;
    static constexpr double max = 8.0;
    static constexpr double default_value = 1.0;
};

struct global_brightness {
    static constexpr double min = 0.0;
    static constexpr double max = 1.0;
    static constexpr double default_value = 0.0;
};

} // namespace tonemapping
} // namespace img_lib
