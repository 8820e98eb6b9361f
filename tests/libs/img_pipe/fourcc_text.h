// FourCC codes from their four-character text, for tests whose tables name
// formats by strings: one definition, so that test files compiled together
// in one batch share it instead of each defining its own.
#pragma once

#include "gds_helper/fourcc.h"

#include <cstdint>

namespace img_pipe_test {

inline uint32_t fcc(const char* code)
{
    return gds_helper::make_fourcc(code[0], code[1], code[2], code[3]);
}

} // namespace img_pipe_test
