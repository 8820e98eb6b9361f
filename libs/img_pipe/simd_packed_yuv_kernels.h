// Packed 4:2:2 ("YUY2", "UYVY"), packed 4:1:1 ("Y411", "Y412") and planar
// 4:2:0 ("I420") YUV kernels of the SSE and AVX2 sets: to BGR, to mono, and
// the exchanges with planar 4:4:4 ("YU8p"). Each set's kernels live in a
// file compiled for that instruction set and are reached only through the
// set's kernel tables.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

namespace kernels_sse {

/// At least 16 pixels wide, even width (the table rows' geometry); a kernel
/// called with anything else writes nothing. BGR4 destinations of at least
/// last_level_cache_bytes(), and stripes of frames that large, are streamed
/// (whole cache lines from each row's first pixel pair that starts one), as
/// the AVX2 set's are.
void bgr4_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_uyvy(img::img_descriptor dst, img::img_descriptor src);
/// The same with the destination streamed from `streamed_from` bytes on.
void bgr4_from_yuy2_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from);
void bgr4_from_uyvy_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from);
void bgr3_from_uyvy(img::img_descriptor dst, img::img_descriptor src);
void y800_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
void y800_from_uyvy(img::img_descriptor dst, img::img_descriptor src);
void yu8p_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
/// Chroma of each pair: the rounded-up average of its two samples.
void yuy2_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
/// Row pairs; chroma the rounded-up average of the two rows' pair samples.
void i420_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
/// Row pairs, at least 16 wide.
void bgr4_from_i420(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_i420(img::img_descriptor dst, img::img_descriptor src);
/// At least 32 wide: chroma avg(avg(a, c), avg(b, d)), vertical first.
void i420_from_yu8p(img::img_descriptor dst, img::img_descriptor src);

/// 4:1:1 ("Y411" U Y0 Y1 V Y2 Y3, "Y412" Y0 Y1 U Y2 Y3 V): at least 16 wide,
/// width a multiple of 4. Chroma replicated over each group.
void bgr4_from_y411(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_y412(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_y411(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_y412(img::img_descriptor dst, img::img_descriptor src);
void y800_from_y411(img::img_descriptor dst, img::img_descriptor src);
void y800_from_y412(img::img_descriptor dst, img::img_descriptor src);
void yu8p_from_y411(img::img_descriptor dst, img::img_descriptor src);
void yu8p_from_y412(img::img_descriptor dst, img::img_descriptor src);
/// Chroma of each group: the truncated mean of its four samples.
void y411_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void y412_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
/// Row pairs; each group's rounded-up vertical average fills both of its
/// 4:2:0 samples.
void i420_from_y411(img::img_descriptor dst, img::img_descriptor src);
void i420_from_y412(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_sse

namespace kernels_avx2 {

/// BGR4 destinations of 4:2:2 sources at least this large (in bytes of
/// pixels of the whole frame: a stripe is streamed when it is that large or
/// carries img::stripe_of_large_frame) are written with streaming stores
/// from each row's first pixel pair that starts a cache line: the size of
/// the last-level cache a core reaches (last_level_cache_bytes: 32 MiB where
/// neither the processor nor the system gives a believable figure). A
/// destination that large no longer stays in the caches, and ordinary stores
/// would read every destination line from memory before writing it; a
/// smaller one keeps ordinary stores, which leave the result in the cache for
/// whatever reads it next and, while the frame fits in the last level, are
/// the faster of the two. Compiled for AVX2 like the kernels: called only
/// where they may run.
int64_t streamed_bgr4_bytes() noexcept;

/// At least 32 pixels wide, even width; BGR4 streamed from
/// streamed_bgr4_bytes() on.
void bgr4_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yuy2(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_uyvy(img::img_descriptor dst, img::img_descriptor src);
/// The same with the destination streamed from `streamed_from` bytes on.
void bgr4_from_yuy2_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from);
void bgr4_from_uyvy_streamed_from(img::img_descriptor dst, img::img_descriptor src, int64_t streamed_from);
void bgr3_from_uyvy(img::img_descriptor dst, img::img_descriptor src);
/// Row pairs, at least 16 wide.
void bgr4_from_i420(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_i420(img::img_descriptor dst, img::img_descriptor src);
/// At least 32 pixels wide, width a multiple of 4.
void bgr4_from_y411(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_y412(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_y411(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_y412(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_avx2

} // namespace img_pipe
