// The image record every part of the pipeline speaks: format, size and up to
// four planes of data pointer and pitch. A descriptor never owns pixel
// memory; kernels take it by value, steps by const reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace img {

struct img_plane {
    uint8_t* data = nullptr;
    int32_t pitch = 0; ///< bytes from one row to the next
};

/// Bits of img_descriptor::stripe_flags.
enum stripe_flag : uint32_t {
    stripe_rows_above_readable = 1, ///< the rows just above belong to the same image
    stripe_rows_below_readable = 2, ///< the rows just below belong to the same image
    stripe_preserve_source = 8,     ///< steps copy a source before adjusting it in place
    /// A stripe of a destination frame at least as large as the last-level
    /// cache: the kernels that stream large destinations stream it too,
    /// although the stripe alone would fit.
    stripe_of_large_frame = 16,
};

struct img_descriptor {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0; ///< bytes of pixel data available
    uint32_t stripe_flags = 0;
    img_plane planes[4]{};
};

// Kernels of every instruction-set level read these records by offset.
static_assert(offsetof(img_descriptor, fourcc) == 0);
static_assert(offsetof(img_descriptor, width) == 4);
static_assert(offsetof(img_descriptor, height) == 8);
static_assert(offsetof(img_descriptor, size) == 12);
static_assert(offsetof(img_descriptor, stripe_flags) == 16);
static_assert(offsetof(img_descriptor, planes) == 24);
static_assert(sizeof(img_plane) == 16 && offsetof(img_plane, pitch) == 8);
static_assert(sizeof(img_descriptor) == 88);

/// Describes a buffer of the given format laid out without padding: one plane
/// of pitch width*bpp/8, or the planes of a planar format one after the
/// other. Does not check that size covers the planes.
img_descriptor make_img_descriptor(uint32_t fourcc, int32_t width, int32_t height, int32_t size,
                                   uint8_t* data) noexcept;

} // namespace img

namespace img_pipe {

/// What plans and kernel getters see of an image: its first four fields.
struct image_key {
    uint32_t fourcc = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;

    friend bool operator==(const image_key&, const image_key&) = default;
};
static_assert(sizeof(image_key) == 16);

constexpr image_key key_of(const img::img_descriptor& img) noexcept
{
    return {img.fourcc, img.width, img.height, img.size};
}

/// Byte size of an image by the pipeline's one rule: w*h + (w*h/4)*2 for
/// "I420", "YV12" and "SGB6", else h * rowbytes * planes (rowbytes from the
/// whole pixel, or from plane 0 of a planar format), with truncating
/// division. A result outside the 32-bit range gives -1, like any other
/// negative size it never describes a usable buffer.
int32_t img_size(uint32_t fourcc, int32_t width, int32_t height) noexcept;

/// Bytes of one row of a format (plane 0 of a planar one): w*bpp/8, or
/// w*bits0/hdiv0/8. Negative for an unknown format; -1 when out of range.
int32_t row_bytes(uint32_t fourcc, int32_t width) noexcept;

} // namespace img_pipe
