// Stand-in for the document generator's enumeration entry, holding only the
// fields the log-level entries set. Replace it with the generator's own type
// when that component arrives; do not grow this file.
#pragma once

#include <cstdint>
#include <string>

namespace genicam_gen {

struct EnumEntry {
    std::string Name;
    int64_t Value = 0;
};

} // namespace genicam_gen
