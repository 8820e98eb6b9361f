// FourCC codes from their four-character text, for tests whose tables name
// formats by strings: one definition, so that test files compiled together
// in one batch share it instead of each defining its own.
#pragma once

#include "gds_helper/fourcc.h"

#include <cstdint>
#include <string>

namespace img_pipe_test {

inline uint32_t fcc(const char* code)
{
    return gds_helper::make_fourcc(code[0], code[1], code[2], code[3]);
}

/// The four characters of a code, for messages.
inline std::string fourcc_text(uint32_t code)
{
    return std::string{static_cast<char>(code), static_cast<char>(code >> 8), static_cast<char>(code >> 16),
                       static_cast<char>(code >> 24)};
}

} // namespace img_pipe_test
