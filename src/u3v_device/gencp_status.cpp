// The GenCP status table.
#include "u3v_device/gencp_status.h"

#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv::impl {

namespace {

// Translates the status number of an acknowledge into a driver error by a linear search through a
// small constant table. Zero is success and returns before the search, and a status without a row
// becomes generic_error.
struct status_row {
    std::uint32_t status;
    u3vdrv_errc code;
};

constexpr status_row status_table[] = {
    {0x8001, u3vdrv_errc::not_implemented}, {0x8002, u3vdrv_errc::invalid_parameter},
    {0x8003, u3vdrv_errc::invalid_address}, {0x8004, u3vdrv_errc::write_protect},
    {0x8005, u3vdrv_errc::bad_alignment},   {0x8006, u3vdrv_errc::access_denied},
    {0x8007, u3vdrv_errc::busy},            {0x800B, u3vdrv_errc::message_timeout},
    {0x800E, u3vdrv_errc::invalid_header},  {0x800F, u3vdrv_errc::wrong_config},
};

} // namespace

std::error_code gencp_status_to_error(std::uint32_t status) noexcept
{
    if (status == 0)
        return {};
    // For example, 0x800B finds message_timeout, while 0x8008 has no row and leaves the loop.
    for (const auto& row : status_table) {
        if (row.status == status)
            return make_error_code(row.code);
    }
    return make_error_code(u3vdrv_errc::generic_error);
}

} // namespace u3vdrv::impl
