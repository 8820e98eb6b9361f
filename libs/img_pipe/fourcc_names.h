// FourCC codes written by name in the library's tables and format checks:
// one definition for every file, as the library's files compile in batches.
#pragma once

#include "gds_helper/fourcc.h"

#include <cstdint>
#include <initializer_list>

namespace img_pipe::fourcc_names {

/// From a literal of exactly four characters, e.g. fcc("Y800").
constexpr uint32_t fcc(const char (&code)[5]) noexcept
{
    return gds_helper::make_fourcc(code);
}

/// Whether `fourcc` is one of `codes` (each of four characters).
inline bool is_one_of(uint32_t fourcc, std::initializer_list<const char*> codes) noexcept
{
    for (const char* c : codes)
        if (fourcc == gds_helper::make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

} // namespace img_pipe::fourcc_names
