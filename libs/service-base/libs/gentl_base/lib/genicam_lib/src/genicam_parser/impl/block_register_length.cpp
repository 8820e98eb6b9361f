// The length bound of block registers and its messages.
#include "genicam_parser/impl/block_register_length.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/address_eval.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/parser_log.h"

namespace GenICam::impl {

// Refuses block register lengths above a fixed bound; the load-time report goes through the same
// check, so both log the same message.
std::error_code check_block_length(const node_base_data& node, std::uint64_t length)
{
    if (length <= max_block_register_length) {
        return {};
    }
    log_parser_error("{}. Invalid Length value={} beyond the largest register of {} bytes.", node.describe(), length,
                     max_block_register_length);
    return make_error_code(errors::index_out_of_range);
}

void report_block_length_at_load(const node_base_data& node, const register_address_eval& address)
{
    if (address.has_length_link()) {
        return;
    }
    // A length that cannot be obtained is passed over here without a message of its own.
    if (auto length = address.get_length(0)) {
        // The call is made for its log message; the error code is dropped, so loading goes on.
        static_cast<void>(check_block_length(node, *length));
    }
}

} // namespace GenICam::impl
