// The calling thread's last GenTL error: the most recent failure of any entry
// point on this thread, kept until the thread ends and read back through
// GCGetLastError. Thread-local, so storing and reading need no lock; a
// success never clears it.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace GenTL::Producer {

/// The longest text kept whole. Storage is a fixed array, so storing a
/// failure never allocates (and never fails on memory).
inline constexpr size_t max_last_error_text = 1024;

struct LastError {
    int32_t code = 0;
    /// NUL-terminated, at most max_last_error_text bytes.
    char text[max_last_error_text + 1] = {};
};

/// Stores a failure as this thread's last error (the code's name when the
/// text is empty) and returns its code; a success changes nothing and
/// returns 0. A text longer than max_last_error_text is cut at a UTF-8
/// character boundary and ends in "...", within that length.
int32_t store_last_error(const Error& error) noexcept;

/// The body of GCGetLastError: code into *piErrorCode, text length + 1 into
/// *piSize; with sErrText null that is all (a size query); a capacity below
/// the text and its NUL answers -1016 and writes nothing into sErrText;
/// otherwise the text and its NUL, nothing past them.
Error copy_last_error(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

/// This thread's last error as it stands (for tests and traces).
int32_t last_error_code() noexcept;
std::string_view last_error_text() noexcept;

} // namespace GenTL::Producer
