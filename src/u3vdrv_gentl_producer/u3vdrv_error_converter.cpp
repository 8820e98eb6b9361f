// The driver status table.
#include "u3vdrv_gentl_producer/u3vdrv_error_converter.h"

#include "gentl_producer/ErrorTranslation.h"
#include "ipc_rpc/error_category_registry.h"
#include "u3v_device/u3vdrv_error_category.h"

#include <fmt/format.h>

namespace u3vdrv::gentl {

namespace {

// Turns the driver's status codes into GenTL errors with a text for the user. The core is given
// `convert`, which rebuilds a std::error_code and passes it to u3vdrv_status_to_gentl_error, where
// the table of these rows is searched. Codes of other categories yield nullopt, while a code of
// this category always yields an error, even without a row. register_u3vdrv_error_converter has to
// run before the core can use any of this.
struct status_row {
    u3vdrv_errc status;
    // Several statuses may share one GenTL code: timed_out and message_timeout both give
    // GC_ERR_TIMEOUT, and only the text tells them apart.
    int32_t gentl_code;
    // Points to a string literal, so the row owns nothing and the pointer stays valid for the
    // whole run.
    const char* text;
};

// Each text is what an application shows its user: what the camera or the
// driver said, in words, and what to do. No internal status name.
constexpr status_row status_rows[] = {
    {u3vdrv_errc::generic_error, GenTL::GC_ERR_ERROR,
     "The camera answered the command with a general failure: try again; if it keeps failing, unplug the camera and "
     "plug it in again."},
    {u3vdrv_errc::not_implemented, GenTL::GC_ERR_NOT_IMPLEMENTED,
     "The camera does not implement this command or register: leave it out for this camera."},
    {u3vdrv_errc::invalid_parameter, GenTL::GC_ERR_INVALID_PARAMETER,
     "The camera refused a value of the command as invalid: check the value against the feature's limits."},
    {u3vdrv_errc::access_denied, GenTL::GC_ERR_ACCESS_DENIED,
     "The camera refused the access: the register cannot be used in the camera's current state (during an "
     "acquisition, say); change that state first."},
    {u3vdrv_errc::timed_out, GenTL::GC_ERR_TIMEOUT,
     "The camera did not answer in time: check its cable and power, then try again."},
    {u3vdrv_errc::out_of_memory, GenTL::GC_ERR_OUT_OF_MEMORY,
     "No memory was left for the transfer to the camera: free memory, then try again."},
    {u3vdrv_errc::device_lost, GenTL::GC_ERR_CUSTOM_ID,
     "The camera was unplugged or lost its USB connection: plug it in again, then close and reopen it."},
    {u3vdrv_errc::device_not_open, GenTL::GC_ERR_INVALID_HANDLE,
     "The camera's USB connection is not open: close the device and open it again."},
    {u3vdrv_errc::invalid_address, GenTL::GC_ERR_INVALID_ADDRESS,
     "The camera has no register at this address: check the address against the camera's description."},
    {u3vdrv_errc::write_protect, GenTL::GC_ERR_ACCESS_DENIED,
     "The camera refused the write: the register is write-protected."},
    {u3vdrv_errc::bad_alignment, GenTL::GC_ERR_INVALID_VALUE,
     "The camera refused the address or the length as not aligned: use the alignment the camera's description "
     "gives for the register."},
    {u3vdrv_errc::busy, GenTL::GC_ERR_BUSY, "The camera is busy with another command: try again shortly."},
    {u3vdrv_errc::message_timeout, GenTL::GC_ERR_TIMEOUT,
     "The camera did not receive the whole command in time: check its cable, then try again."},
    {u3vdrv_errc::invalid_header, GenTL::GC_ERR_ERROR,
     "The camera refused the command as malformed: try again; if it keeps failing, unplug the camera and plug it in "
     "again."},
    {u3vdrv_errc::wrong_config, GenTL::GC_ERR_ERROR,
     "The camera refused the command in its current configuration: check the settings it depends on (for an "
     "acquisition start: the image size, the pixel format and the stream's settings), then try again."},
    {u3vdrv_errc::unsupported_driver, GenTL::GC_ERR_ERROR,
     "The camera is held by a driver other than the USB3 Vision one: unbind that driver from the camera, then plug "
     "it in again."},
};

// Adapts the lookup to the converter table, which passes value and category separately. Both are
// needed, since the number alone does not say whose status it is.
std::optional<GenTL::Error> convert(int value, const std::error_category& category)
{
    return u3vdrv_status_to_gentl_error(std::error_code(value, category));
}

} // namespace

std::optional<GenTL::Error> u3vdrv_status_to_gentl_error(const std::error_code& code)
{
    // Error categories compare by identity, not by name, so an equal number from another category
    // is not mistaken for a driver status. An empty result means the code is not this driver's,
    // not that there was no error.
    if (code.category() != u3vdrv_category())
        return std::nullopt;
    // The first matching row wins, so a second row for the same status would never be reached. A
    // newly added status needs its own row here to get a specific code and text.
    for (const status_row& row : status_rows)
        if (static_cast<int>(row.status) == code.value())
            return GenTL::Error(row.gentl_code, row.text);
    // A driver status without a row still becomes an error, and its number goes into the text so
    // that it can be identified: value 99, if no row had it, would read "(status 99)".
    return GenTL::Error(GenTL::GC_ERR_ERROR,
                        fmt::format("The camera's driver reported a failure it has no name for (status {}): try "
                                    "again; if it keeps failing, unplug the camera and plug it in again.",
                                    code.value()));
}

// Being noexcept, this ends the program through std::terminate if a registration throws.
void register_u3vdrv_error_converter() noexcept
{
    // The wire id stands for the category when codes travel between processes, so both ends must
    // register the same id for it.
    ipc_rpc::register_error_category(u3vdrv_category(), u3vdrv_category_wire_id);
    // Registers a plain function pointer, which needs no object to be kept alive.
    GenTL::Producer::register_error_code_converter(&convert);
}

} // namespace u3vdrv::gentl
