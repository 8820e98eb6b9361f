// Images for the vector kernel tests: up to three planes, each in its own
// buffer that ends at an inaccessible page, rows padded with canary bytes,
// optionally with real rows around the described ones; and the CPU checks.
#pragma once

#include "fourcc_text.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/img_descriptor.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace simd_test {

using orv_test::guarded_buffer;
using img_pipe_test::fcc;

inline bool has_sse()
{
    const uint32_t need = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

inline bool has_avx2()
{
    const uint32_t need = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

constexpr uint8_t canary = 0xA5;

// The padding that puts the first row of a plane_buffer of `height` rows
// (an even number) of row_bytes each, ending at a guard page, `offset`
// bytes past a cache line: with an odd number of pitches between the first
// row and the last every residue can be reached, and the rows after the
// first start at other offsets, so each head length of streamed rows is met.
inline int32_t padding_for_offset(int32_t row_bytes, int32_t height, int32_t offset)
{
    for (int32_t padding = 0;; ++padding) {
        const int64_t size = static_cast<int64_t>(row_bytes + padding) * (height - 1) + row_bytes;
        if ((64 - size % 64) % 64 == offset)
            return padding;
    }
}

struct plane_spec {
    int64_t row_bytes;
    int64_t rows;
};

// One plane in a guarded buffer that ends at an inaccessible page, rows
// `padding` canary bytes apart, optionally `lead` bytes after the buffer's
// start: for kernels that read and write a single plane row by row.
struct plane_buffer {
    std::unique_ptr<guarded_buffer> memory;
    uint8_t* first_row = nullptr;
    int32_t pitch = 0;
    int32_t row_bytes = 0;

    plane_buffer(int32_t row_bytes_, int32_t height, int32_t padding, int32_t lead = 0)
        : pitch(row_bytes_ + padding), row_bytes(row_bytes_)
    {
        const std::size_t size = static_cast<std::size_t>(lead) + static_cast<std::size_t>(pitch) * (height - 1) +
                                 static_cast<std::size_t>(row_bytes);
        memory = std::make_unique<guarded_buffer>(size, canary);
        first_row = memory->data() + lead;
    }
    uint8_t* row(int32_t y) const { return first_row + static_cast<std::ptrdiff_t>(y) * pitch; }
    img::img_descriptor descriptor(const char* f, int32_t width, int32_t height) const
    {
        img::img_descriptor d;
        d.fourcc = fcc(f);
        d.width = width;
        d.height = height;
        d.planes[0] = {first_row, pitch};
        return d;
    }
    void fill_random(int32_t height, uint32_t seed) const
    {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t i = 0; i < row_bytes; ++i)
                row(y)[i] = static_cast<uint8_t>(rng());
    }
    bool padding_intact(int32_t height) const
    {
        for (int32_t y = 0; y + 1 < height; ++y)
            for (int32_t i = row_bytes; i < pitch; ++i)
                if (row(y)[i] != canary)
                    return false;
        return true;
    }
};

// Up to three planes, each in its own guarded buffer, rows padded by `pad`
// canary bytes; the buffer may hold `lead` extra rows before and after the
// described ones (real neighbouring rows of a stripe).
struct image {
    std::vector<std::unique_ptr<guarded_buffer>> planes;
    img::img_descriptor desc{};
};

inline std::vector<plane_spec> planes_of(const char* f, int64_t w, int64_t h)
{
    const std::string s = f;
    if (s == "YUGp")
        return {{2 * w, h}, {2 * w, h}, {2 * w, h}};
    if (s == "YU8p")
        return {{w, h}, {w, h}, {w, h}};
    if (s == "I420")
        return {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
    if (s.size() == 4 && (s.substr(2) == "Cp" || s.substr(2) == "CP" || s.substr(2) == "DP"))
        return {{w / 2 * 3, h}};
    if (s == "Y411" || s == "Y412")
        return {{w / 4 * 6, h}};
    if (s == "YUY2" || s == "UYVY")
        return {{2 * w, h}};
    if (s == "Y16 " || s == "BG16" || s == "GB16" || s == "RG16" || s == "BA16")
        return {{2 * w, h}};
    if (s == "RGB6")
        return {{8 * w, h}};
    if (s == "BGR4")
        return {{4 * w, h}};
    if (s == "BGR3")
        return {{3 * w, h}};
    return {{w, h}};
}

inline image make_image(const char* f, int32_t w, int32_t h, int32_t pad, int32_t lead = 0)
{
    image img;
    img.desc.fourcc = fcc(f);
    img.desc.width = w;
    img.desc.height = h;
    int k = 0;
    for (const plane_spec& p : planes_of(f, w, h)) {
        const int64_t pitch = p.row_bytes + pad;
        const int64_t plane_lead = p.rows == h ? lead : lead / 2;
        img.planes.push_back(std::make_unique<guarded_buffer>(
            static_cast<std::size_t>(pitch * (p.rows + 2 * plane_lead) - pad), canary));
        img.desc.planes[k].data = img.planes.back()->data() + plane_lead * pitch;
        img.desc.planes[k].pitch = static_cast<int32_t>(pitch);
        ++k;
    }
    return img;
}

// A copy of `src`'s planes in a new image of format `f` with `pad` canary
// bytes after each row.
inline image clone(const image& src, const char* f, int pad)
{
    image out = make_image(f, src.desc.width, src.desc.height, pad);
    for (std::size_t k = 0; k < src.planes.size(); ++k)
        std::memcpy(out.planes[k]->data(), src.planes[k]->data(), src.planes[k]->size());
    return out;
}

// Every byte of every plane buffer, padding and neighbouring rows included.
inline void fill_random(image& img, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (const auto& plane : img.planes)
        for (std::size_t i = 0; i < plane->size(); ++i)
            plane->data()[i] = static_cast<uint8_t>(rng());
}

inline std::vector<std::vector<uint8_t>> snapshot(const image& img)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : img.planes)
        out.emplace_back(p->data(), p->data() + p->size());
    return out;
}

} // namespace simd_test
