// Helpers the generic kernel tests share: codes and descriptors by name, and
// a pool with a whole-image and a striped state running the generic kernels.
#pragma once

#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/transform_state.h"

#include "fourcc_text.h"

#include <cstdint>
#include <memory>

namespace img_pipe_test {

inline img::img_descriptor image(const char* f, int32_t w, int32_t h, uint8_t* data)
{
    return img::make_img_descriptor(fcc(f), w, h, img_pipe::img_size(fcc(f), w, h), data);
}

inline img_pipe::image_key key(const char* f, int32_t w, int32_t h)
{
    return img_pipe::image_key{fcc(f), w, h, img_pipe::img_size(fcc(f), w, h)};
}

/// A pool of four threads and two states on it limited to the generic set:
/// `whole` runs in one stripe, `striped` in up to four.
struct generic_whole_and_striped {
    explicit generic_whole_and_striped(const char* pool_name)
    {
        img_pipe::pool_create_params pool_params;
        pool_params.name = pool_name;
        pool_params.thread_count = 4;
        pool = img_pipe::create_work_pool(pool_params);
        whole = state(1);
        striped = state(4);
    }

    img_pipe::work_pool_ref pool;
    std::unique_ptr<img_pipe::transform_state> whole;
    std::unique_ptr<img_pipe::transform_state> striped;

private:
    std::unique_ptr<img_pipe::transform_state> state(uint32_t concurrency) const
    {
        img_pipe::transform_state_create_params params;
        params.pool = pool.get();
        params.use_pool = 1;
        params.use_max_concurrency = 1;
        params.max_concurrency = concurrency;
        auto s = img_pipe::create_transform_state(params);
        img_pipe::transform_pipe_params pipe;
        pipe.cpu_level_mask = 1;
        s->select_kernels(pipe);
        return s;
    }
};

} // namespace img_pipe_test
