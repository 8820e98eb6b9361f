// The generator attached to one camera document while the service assembles
// the document it serves: features added here get registers in the
// document's software-register window on the camera's port and are merged into
// the camera's XML when the document is generated. Lives only during one
// assembly, on one thread.
#pragma once

#include "genicam_gen/category.h"
#include "genicam_gen/document_port_registry.h"
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/register_map_entries.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace gds_service {

class device_document_builder {
public:
    /// The versions of a camera document as its manifest entry gives them.
    struct document_header_versions {
        std::uint32_t schema_major = 0;
        std::uint32_t schema_minor = 0;
        std::uint32_t file_major = 0;
        std::uint32_t file_minor = 0;
        std::uint32_t file_subminor = 0;
        friend bool operator==(const document_header_versions&, const document_header_versions&) = default;
    };

    /// Attaches to the camera's parsed document; takes its Root category, or
    /// the generator's own "Root" when it has none.
    device_document_builder(std::uint64_t base_address, std::string port_name, pugi::xml_document& camera_document);

    /// A node of that name in the generator or in the camera's XML.
    bool has_feature(std::string_view name) const;
    /// The Category from the generator, else from the camera's XML, else from
    /// the SFNC reference (then listed in `parent`); null when none has it or
    /// the parent cannot be found.
    genicam_gen::Category* find_or_add_category(std::string_view name, std::string_view parent);
    /// A 4-byte read-write FloatReg served from `value` (each access atomic:
    /// the values live in blocks other threads reach); `on_write` runs after
    /// each accepted write. `value` must outlive the served document.
    genicam_gen::FloatReg& add_float_value_register(std::string_view name, std::atomic_ref<float> value,
                                                    genicam_gen::value_written_callback on_write);
    /// The generated node of that kind and name, else a copy of the camera's
    /// element of that name added to the generator; null when neither has one
    /// of that kind.
    genicam_gen::Integer* find_or_import_integer(std::string_view name);
    genicam_gen::Float* find_or_import_float(std::string_view name);
    genicam_gen::Category* find_or_import_category(std::string_view name);
    genicam_gen::Enumeration* find_or_import_enumeration(std::string_view name);
    genicam_gen::Command* find_or_import_command(std::string_view name);
    genicam_gen::IntSwissKnife* find_or_import_int_swiss_knife(std::string_view name);
    genicam_gen::SwissKnife* find_or_import_swiss_knife(std::string_view name);
    /// A camera node taken over by a software feature of the same name.
    struct renamed_integer {
        genicam_gen::Integer& camera;   // the camera's node under its new name, still linked to the camera
        genicam_gen::Integer& software; // a copy under the old name, for the software feature to repoint
    };
    /// find_or_import_integer, then rename_and_duplicate; nothing when the
    /// Integer is absent.
    std::optional<renamed_integer> rename_and_duplicate_integer(std::string_view name, std::string_view new_name);
    /// A read-write IntReg served from `value` (8 bytes, Sign Signed; 4 bytes,
    /// Sign Unsigned). `value` must outlive the served document.
    genicam_gen::IntReg& add_int64_value_register(std::string_view name, std::atomic_ref<std::int64_t> value,
                                                  genicam_gen::value_written_callback on_write);
    genicam_gen::IntReg& add_uint32_value_register(std::string_view name, std::atomic_ref<std::uint32_t> value,
                                                   genicam_gen::value_written_callback on_write);
    /// Writes the generated nodes into the camera's document and serialises it.
    genicam_gen::document_port_registry generate();

    genicam_gen::document_registry_generator& generator() noexcept { return generator_; }
    pugi::xml_document& camera_document() noexcept { return camera_document_; }

private:
    template <class T>
    T* find_or_import(std::string_view name);
    template <class T>
    genicam_gen::IntReg& add_int_value_register(std::string_view name, std::atomic_ref<T> value, std::uint64_t length,
                                                GenICam::Sign_t sign, genicam_gen::value_written_callback on_write);

    genicam_gen::document_registry_generator generator_;
    pugi::xml_document& camera_document_;
};

std::optional<genicam_gen::Category> lookup_category_node(const pugi::xml_document& document, std::string_view name);
/// The camera's element of that name when it is a Float node.
std::optional<genicam_gen::Float> lookup_float_node(const pugi::xml_document& document, std::string_view name);
std::optional<genicam_gen::Enumeration> lookup_enumeration_node(const pugi::xml_document& document,
                                                                std::string_view name);
bool has_any_enum_entry_value(const genicam_gen::Enumeration& enumeration, std::initializer_list<std::uint32_t> values);
bool has_enum_entry_value(const genicam_gen::Enumeration& enumeration, std::uint32_t value);
std::optional<genicam_gen::Integer> read_integer_from_camera_document(const pugi::xml_document& document,
                                                                     std::string_view name);
std::optional<genicam_gen::Float> read_float_from_camera_document(const pugi::xml_document& document,
                                                                 std::string_view name);
/// Renames the generated node in place to `new_name` and appends a copy that
/// keeps the old name: whatever named the node (categories, formulas) now
/// reaches the copy, while the renamed node keeps its links to the camera.
/// Returns the copy.
template <class T>
T& rename_and_duplicate(genicam_gen::document_registry_generator& generator, T& node, std::string_view new_name)
{
    T copy = node;
    node.Name = std::string(new_name);
    return generator.add(std::move(copy));
}

/// A value-or-link field that links to the node by its Name.
template <class T>
genicam_gen::value_or_link<T> make_value_link(const genicam_gen::node_base& node)
{
    return genicam_gen::value_or_link<T>::from_link(node.Name);
}

} // namespace gds_service
