// libzip failures as error values, with the reason on the log.
#include "gds_shared/zip_error.h"

#include "gds_helper/log/log.h"

namespace gds_shared {

// A null `error`, or one still at ZIP_ER_OK, logs the context alone, so callers can also report
// failures libzip itself did not raise.
std::error_code zip_error_to_error_code(std::string_view context, zip_error_t* error)
{
    if (error != nullptr && zip_error_code_zip(error) != ZIP_ER_OK) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def, "{}. msg='{}'.", context,
                zip_error_strerror(error));
    } else {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def, "{}.", context);
    }
    return std::make_error_code(std::errc::protocol_error);
}

std::error_code zip_error_to_error_code(std::string_view context, zip_error_t& error)
{
    // Passing the address selects the pointer overload, so this does not call itself.
    return zip_error_to_error_code(context, &error);
}

} // namespace gds_shared
