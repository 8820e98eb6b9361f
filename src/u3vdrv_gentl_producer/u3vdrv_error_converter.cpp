// The driver status table.
#include "u3vdrv_gentl_producer/u3vdrv_error_converter.h"

#include "gentl_producer/ErrorTranslation.h"
#include "ipc_rpc/error_category_registry.h"
#include "u3v_device/u3vdrv_error_category.h"

#include <fmt/format.h>

namespace u3vdrv::gentl {

namespace {

struct status_row {
    u3vdrv_errc status;
    int32_t gentl_code;
    const char* text;
};

constexpr status_row status_rows[] = {
    {u3vdrv_errc::generic_error, GenTL::GC_ERR_ERROR, "u3vdrv-status: generic_error"},
    {u3vdrv_errc::not_implemented, GenTL::GC_ERR_NOT_IMPLEMENTED, "u3vdrv-status: not_implemented"},
    {u3vdrv_errc::invalid_parameter, GenTL::GC_ERR_INVALID_PARAMETER, "u3vdrv-status: invalid_parameter"},
    {u3vdrv_errc::access_denied, GenTL::GC_ERR_ACCESS_DENIED, "u3vdrv-status: access_denied"},
    {u3vdrv_errc::timed_out, GenTL::GC_ERR_TIMEOUT, "u3vdrv-status: timeout"},
    {u3vdrv_errc::out_of_memory, GenTL::GC_ERR_OUT_OF_MEMORY, "u3vdrv-status: out_of_memory"},
    {u3vdrv_errc::device_lost, GenTL::GC_ERR_CUSTOM_ID, "u3vdrv-status: device_lost"},
    {u3vdrv_errc::device_not_open, GenTL::GC_ERR_INVALID_HANDLE, "u3vdrv-status: device_not_open"},
    {u3vdrv_errc::invalid_address, GenTL::GC_ERR_INVALID_ADDRESS, "u3vdrv-status: invalid_address"},
    {u3vdrv_errc::write_protect, GenTL::GC_ERR_ACCESS_DENIED, "u3vdrv-status: write_protect"},
    {u3vdrv_errc::bad_alignment, GenTL::GC_ERR_INVALID_VALUE, "u3vdrv-status: bad_alignment"},
    {u3vdrv_errc::busy, GenTL::GC_ERR_BUSY, "u3vdrv-status: busy"},
    {u3vdrv_errc::message_timeout, GenTL::GC_ERR_TIMEOUT, "u3vdrv-status: msg_timeout"},
    {u3vdrv_errc::invalid_header, GenTL::GC_ERR_ERROR, "u3vdrv-status: invalid_header"},
    {u3vdrv_errc::wrong_config, GenTL::GC_ERR_ERROR, "u3vdrv-status: wrong_config"},
    {u3vdrv_errc::unsupported_driver, GenTL::GC_ERR_ERROR,
     "u3vdrv-status: Unsupported driver installed for device"},
};

std::optional<GenTL::Error> convert(int value, const std::error_category& category)
{
    return u3vdrv_status_to_gentl_error(std::error_code(value, category));
}

} // namespace

std::optional<GenTL::Error> u3vdrv_status_to_gentl_error(const std::error_code& code)
{
    if (code.category() != u3vdrv_category())
        return std::nullopt;
    for (const status_row& row : status_rows)
        if (static_cast<int>(row.status) == code.value())
            return GenTL::Error(row.gentl_code, row.text);
    return GenTL::Error(GenTL::GC_ERR_ERROR, fmt::format("u3vdrv-status: {}", code.message()));
}

void register_u3vdrv_error_converter() noexcept
{
    ipc_rpc::register_error_category(u3vdrv_category(), u3vdrv_category_wire_id);
    GenTL::Producer::register_error_code_converter(&convert);
}

} // namespace u3vdrv::gentl
