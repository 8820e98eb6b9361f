// The shared part of the remote system object: settings reads and the
// system document's plumbing.
#include "gds_service/rpc/system_base.h"

#include "gds_helper/property_store.h"
#include "gds_service/rpc/access_rules.h"
#include "gds_service/rpc/tl_document.h"
#include "genicam_gen/document_registry_generator.h"

namespace gds_service::rpc {

namespace {

// Answers a client's reads of settings and its access to the system document. Settings reads share
// one template that checks the key, calls the store's typed reader and folds failures into one
// error code. Register reads and writes go with document_ to the shared document functions, so
// build_system_document must have filled it first. The privilege found in the constructor is what
// the document's registers are later built with.
std::error_code invalid_argument()
{
    return std::make_error_code(std::errc::invalid_argument);
}

// A key names a setting, never a path: keys that could walk a file tree
// are refused before any store sees them.
template <class T>
std::expected<T, std::error_code> read_setting(const gds_helper::property_store_ro& settings, std::string_view key,
                                               std::error_code (gds_helper::property_store_ro::*read)(std::string_view,
                                                                                                      T&) const)
{
    if (!is_allowed_settings_key(key))
        return std::unexpected(invalid_argument());
    T value{};
    // A set error code tests true. The store's own code is dropped, so a client cannot tell a
    // failed lookup from a refused key.
    if ((settings.*read)(key, value))
        return std::unexpected(invalid_argument());
    return value;
}

} // namespace

bool is_allowed_settings_key(std::string_view key) noexcept
{
    // This is a plain substring search: "a..b" is refused just as "../a" is, while "a.b" and an
    // empty key pass.
    return key.find("..") == std::string_view::npos && key.find('/') == std::string_view::npos &&
           key.find('\\') == std::string_view::npos;
}

// The member order matters: interface_list_id_ is declared before privileged_, so it already holds
// the moved id when its connection is asked for. Using list_id there would read a moved-from
// object. info and settings are kept as references and must outlive this object.
system_base::system_base(notification_id_container list_id, const service_static_info& info,
                         const gds_helper::property_store_ro& settings)
    : interface_list_id_(std::move(list_id)), info_(info), settings_(settings),
      privileged_(is_privileged(interface_list_id_.connection().get()))
{
}

std::uint64_t system_base::get_interface_list_notification_id()
{
    return interface_list_id_.id();
}

std::string system_base::genicam_document()
{
    return document_.xml_text();
}

std::expected<std::vector<std::byte>, std::error_code> system_base::genicam_read_mem(std::uint64_t address,
                                                                                     std::uint64_t length,
                                                                                     std::uint32_t flags,
                                                                                     std::uint64_t)
{
    return read_document_registers(document_, address, length, flags);
}

std::expected<std::uint64_t, std::error_code> system_base::genicam_write_mem(std::uint64_t address,
                                                                             std::span<const std::byte> data,
                                                                             std::uint32_t flags, std::uint64_t)
{
    return write_document_registers(document_, address, data, flags);
}

std::expected<std::int64_t, std::error_code> system_base::property_store_read_int64(std::string_view key)
{
    return read_setting<std::int64_t>(settings_, key, &gds_helper::property_store_ro::read_int64);
}

std::expected<std::string, std::error_code> system_base::property_store_read_string(std::string_view key)
{
    return read_setting<std::string>(settings_, key, &gds_helper::property_store_ro::read_string);
}

std::expected<double, std::error_code> system_base::property_store_read_double(std::string_view key)
{
    return read_setting<double>(settings_, key, &gds_helper::property_store_ro::read_double);
}

bool system_base::property_store_has_entry(std::string_view key)
{
    // A refused key reads as absent rather than as an error, and the short circuit keeps it from
    // the store.
    return is_allowed_settings_key(key) && settings_.has_entry(key);
}

void system_base::genicam_add_items(genicam_gen::document_registry_generator&) {}

void system_base::build_system_document(bool with_hook)
{
    // The callback runs inside this call, so capturing this is enough, and document_ is assigned
    // only after all items were added.
    document_ = build_tl_document(info_, "TLPort", "TLSystem-merge", "Service GenICam document for TLSystem",
                                  [this, with_hook](genicam_gen::document_registry_generator& generator) {
                                      genicam_add_base_items(generator);
                                      // When called from a constructor, the virtual call reaches
                                      // the override of the class under construction, not one of a
                                      // class derived from it.
                                      if (with_hook)
                                          genicam_add_items(generator);
                                  });
}

} // namespace gds_service::rpc
