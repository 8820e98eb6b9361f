// The thread-local last error and its copy-out for GCGetLastError.
#include "gentl_producer/LastError.h"

#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/InfoCopyOut.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace GenTL::Producer {
namespace {

// Keeps one error record per thread, which store_last_error fills and the other functions read.
// The stored text is the error's own message, else the known name of its code, else a formatted
// fallback. Reading leaves the record as it is, so a consumer can ask for the size first and the
// text second; a view from last_error_text shows other text once this thread stores its next
// failure.
thread_local LastError t_last_error;

constexpr size_t max_text_bytes = max_last_error_text;
constexpr std::string_view cut_mark = "...";

bool continues_a_character(char byte) noexcept
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

void set_text(std::string_view text) noexcept
{
    size_t length = text.size();
    bool cut = false;
    if (length > max_text_bytes) {
        // Never half a character: the mark follows the last whole one.
        length = max_text_bytes - cut_mark.size();
        // text[length] is the first byte dropped; while it continues a character, the cut would
        // split that character. With a three-byte character at 1019 to 1021, length goes from 1021
        // back to 1019, and the mark ends the text at 1022 bytes.
        while (length > 0 && continues_a_character(text[length]))
            --length;
        cut = true;
    }
    std::memcpy(t_last_error.text, text.data(), length);
    if (cut) {
        std::memcpy(t_last_error.text + length, cut_mark.data(), cut_mark.size());
        length += cut_mark.size();
    }
    t_last_error.text[length] = '\0';
}

} // namespace

int32_t store_last_error(const Error& error) noexcept
{
    if (error.code == 0)
        return 0;
    t_last_error.code = error.code;
    if (!error.message.empty()) {
        set_text(error.message);
    } else if (const char* name = known_error_name(error.code)) {
        set_text(name);
    } else {
        // Formatted in place: storing a failure must not itself fail on memory.
        const auto written = fmt::format_to_n(t_last_error.text, max_text_bytes, "Unknown Error ID: {}", error.code);
        // format_to_n writes no NUL and reports the size of the uncut text, which may exceed the
        // limit, hence the min.
        t_last_error.text[std::min(written.size, max_text_bytes)] = '\0';
    }
    return error.code;
}

Error copy_last_error(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    if (piErrorCode == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piErrorCode == nullptr"};
    *piErrorCode = t_last_error.code;
    // Checked only after the code is written, so a caller without piSize still gets the code.
    if (piSize == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piSize == nullptr"};
    return Util::copy_info_string_untyped(sErrText, piSize, t_last_error.text);
}

int32_t last_error_code() noexcept
{
    return t_last_error.code;
}

std::string_view last_error_text() noexcept
{
    return t_last_error.text;
}

} // namespace GenTL::Producer
