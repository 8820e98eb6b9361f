// The fixed translation tables and the converter registry.
#include "gentl_producer/ErrorTranslation.h"

#include "gentl_producer/gentl_api.h"
#include "genicam_parser/genicam_error_category.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace GenTL::Producer {
namespace {

// Translates error codes of lower layers into GenTL errors, choosing the table by the category
// object and not by its name. Categories without a table here go to the registered converters,
// kept in a process-wide array of atomic slots. Slots fill from the front and are not emptied
// again, so a reader can stop at the first null one without taking a lock.
std::array<std::atomic<error_code_converter>, error_code_converter_slots> g_converters{};

// Node states such as locked, not available and not implemented all become access denied, while
// the general not_implemented code keeps its own GenTL counterpart. A new GenICam code falls to
// the generic error until it gets a case here.
int32_t genicam_to_gentl(uint32_t value) noexcept
{
    namespace e = GenICam::errors;
    switch (value) {
    case e::timeout: return GC_ERR_TIMEOUT;
    case e::not_implemented: return GC_ERR_NOT_IMPLEMENTED;
    case e::access_denied: return GC_ERR_ACCESS_DENIED;
    case e::out_of_memory: return GC_ERR_OUT_OF_MEMORY;
    case e::resource_exhausted: return GC_ERR_RESOURCE_EXHAUSTED;
    case e::no_data: return GC_ERR_NO_DATA;
    case e::buffer_too_small: return GC_ERR_BUFFER_TOO_SMALL;
    case e::invalid_parameter: return GC_ERR_INVALID_PARAMETER;
    case e::invalid_address: return GC_ERR_INVALID_ADDRESS;
    case e::bad_alignment: return GC_ERR_INVALID_PARAMETER;
    case e::not_cached: return GC_ERR_NO_DATA;
    case e::index_out_of_range: return GC_ERR_INVALID_PARAMETER;
    case e::out_of_range: return GC_ERR_INVALID_PARAMETER;
    case e::node_not_implemented: return GC_ERR_ACCESS_DENIED;
    case e::node_locked: return GC_ERR_ACCESS_DENIED;
    case e::node_not_available: return GC_ERR_ACCESS_DENIED;
    case e::not_in_valid_value_set: return GC_ERR_INVALID_PARAMETER;
    case e::not_dividable_by_increment: return GC_ERR_INVALID_PARAMETER;
    case e::port_not_bound: return GC_ERR_NO_DATA;
    case e::no_enum_entry: return GC_ERR_INVALID_PARAMETER;
    // generic error, device lost, formula and document failures, and any value
    // the table does not know
    default: return GC_ERR_ERROR;
    }
}

int32_t errno_to_gentl(int value) noexcept
{
    switch (value) {
    case EIO: return GC_ERR_IO;
    case ENOMEM: return GC_ERR_OUT_OF_MEMORY;
    case EACCES: return GC_ERR_ACCESS_DENIED;
    // What the service answers for what another client holds (a camera's
    // stream, a firmware upload under way, a lock file).
    case EBUSY: return GC_ERR_RESOURCE_IN_USE;
    case ENODEV: return GC_ERR_CUSTOM_ID;
    case EINVAL: return GC_ERR_INVALID_PARAMETER;
    case ERANGE: return GC_ERR_INVALID_PARAMETER;
    case EOPNOTSUPP: return GC_ERR_NOT_IMPLEMENTED;
    case EADDRNOTAVAIL: return GC_ERR_INVALID_ADDRESS;
    case ENOBUFS: return GC_ERR_BUFFER_TOO_SMALL;
    case ENOTCONN: return GC_ERR_NO_DATA;
    case ETIMEDOUT: return GC_ERR_TIMEOUT;
    default: return GC_ERR_ERROR;
    }
}

} // namespace

void register_error_code_converter(error_code_converter converter) noexcept
{
    if (converter == nullptr)
        return;
    for (auto& slot : g_converters) {
        // A failed exchange overwrites the expected value with the slot's content, so it must be
        // null again for each slot. The strong form matters: a spurious failure would skip an
        // empty slot, and the gap would end the reader's scan before later converters.
        error_code_converter empty = nullptr;
        if (slot.compare_exchange_strong(empty, converter, std::memory_order_acq_rel))
            return;
    }
}

Error translate_error_code(const std::error_code& code)
{
    const int value = code.value();
    const std::error_category& category = code.category();
    if (value == 0)
        return {};
    // Categories are compared by address, since each is a single object. A code of
    // std::system_category therefore does not match the generic branch below, even with the same
    // number, and goes to the converters.
    if (&category == &GenICam::genicam_category())
        return {genicam_to_gentl(static_cast<uint32_t>(value)), category.message(value)};
    if (&category == &std::generic_category()) {
        // An I/O failure reads as the GenTL name "IO Error" rather than errno's text.
        if (value == EIO)
            return {GC_ERR_IO, std::string{}};
        return {errno_to_gentl(value), category.message(value)};
    }
    for (const auto& slot : g_converters) {
        const error_code_converter converter = slot.load(std::memory_order_acquire);
        if (converter == nullptr)
            break;
        // An empty answer means the converter does not know the category, so the next one is
        // asked. Where two converters would answer, the one in the earlier slot wins.
        if (std::optional<Error> translated = converter(value, category))
            return std::move(*translated);
    }
    return {GC_ERR_ERROR, category.message(value)};
}

} // namespace GenTL::Producer
