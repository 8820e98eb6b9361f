// How a libzip failure becomes an error value: the reason is logged with what
// was being done, and the caller gets errc::protocol_error whatever libzip said.
#pragma once

#include <string_view>
#include <system_error>

#include <zip.h>

namespace gds_shared {

/// Logs "<context>. msg='<libzip's text>'." when `error` holds a libzip
/// error, else "<context>."; returns errc::protocol_error.
std::error_code zip_error_to_error_code(std::string_view context, zip_error_t* error);
std::error_code zip_error_to_error_code(std::string_view context, zip_error_t& error);

} // namespace gds_shared
