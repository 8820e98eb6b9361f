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

struct LastError {
    int32_t code = 0;
    /// NUL-terminated, at most 255 text bytes.
    char text[256] = {};
};

/// Stores a failure as this thread's last error (text cut at 255 bytes, the
/// code's name when the text is empty) and returns its code; a success
/// changes nothing and returns 0.
int32_t store_last_error(const Error& error) noexcept;

/// The body of GCGetLastError: code into *piErrorCode, text length + 1 into
/// *piSize, the text into sErrText (zero-filled over the caller's capacity).
Error copy_last_error(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);

/// This thread's last error as it stands (for tests and traces).
int32_t last_error_code() noexcept;
std::string_view last_error_text() noexcept;

} // namespace GenTL::Producer
