// Software registers of the transport-layer documents under the access
// table: each register's reads and writes pass its row's check against the
// rights of the client whose document it is (every client has documents of
// its own objects). A register without a row can be neither read nor
// written, so a register added without deciding its access stays closed.
#pragma once

#include "gds_service/rpc/access_rules.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_gen/register_nodes.h"

#include <functional>
#include <string_view>
#include <system_error>

namespace gds_service::rpc {

/// The rights of the client a document serves, asked at each access.
using rights_getter = std::function<client_rights()>;

template <genicam_gen::func_value_type T>
void add_guarded_func_rw(genicam_gen::register_map_builder& map, genicam_gen::register_base& node,
                         std::string_view document, rights_getter rights, genicam_gen::register_getter<T> getter,
                         genicam_gen::register_setter<T> setter)
{
    const register_rule* rule = find_register_rule(document, node.Name);
    const bool listed = rule != nullptr;
    const required_access read = listed ? rule->read : required_access::root;
    const required_access write = listed ? rule->write : required_access::root;
    map.add_func_rw<T>(
        node,
        [listed, read, rights, getter = std::move(getter)](T& value) {
            if (!listed || !permits(read, rights()))
                return std::make_error_code(std::errc::permission_denied);
            return getter(value);
        },
        [listed, write, rights, setter = std::move(setter)](T value) {
            if (!listed || !permits(write, rights()))
                return std::make_error_code(std::errc::permission_denied);
            return setter(value);
        });
}

} // namespace gds_service::rpc
