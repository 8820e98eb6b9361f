// Exceptions caught by the call frame, turned into GenTL errors.
#include "gentl_producer/CallFrame.h"

#include <exception>
#include <new>

namespace GenTL::Producer {

Error error_from_current_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return {GC_ERR_OUT_OF_MEMORY, std::string{}};
    } catch (const std::exception& failure) {
        try {
            return {GC_ERR_ERROR, fmt::format("Internal error: {}", failure.what())};
        } catch (...) {
            return {GC_ERR_ERROR, std::string{}};
        }
    } catch (...) {
        return {GC_ERR_ERROR, std::string{}};
    }
}

} // namespace GenTL::Producer
