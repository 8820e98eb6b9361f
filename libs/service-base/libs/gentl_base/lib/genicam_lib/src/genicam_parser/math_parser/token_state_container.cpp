// Bounded output of a running formula compilation.
#include "genicam_parser/math_parser/token_state_container.h"

#include <algorithm>
#include <new>

namespace math_parser {

void token_state_container::reserve(std::size_t count) noexcept
{
    try {
        tokens_.reserve(std::min(count, max_tokens));
    } catch (const std::bad_alloc&) {
        // Appending reports the shortage if it persists.
    }
}

bool token_state_container::append(output_token token) noexcept
{
    return append(std::span<const output_token>(&token, 1));
}

bool token_state_container::append(std::span<const output_token> tokens) noexcept
{
    if (tokens.size() > max_tokens - tokens_.size())
        return false;
    try {
        tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace math_parser
