// The generator of one served camera document and the node lookups the
// software features use while they add themselves.
#include "gds_service/device_document_builder.h"

#include "genicam_fixup/reference_document.h"
#include "genicam_gen/xml_lookup.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <variant>

namespace gds_service {

namespace {

// Finds, imports or creates nodes while software features extend one camera document. The
// find-or-import and find-or-add lookups prefer a node the generator already holds and only then
// read the camera's XML; what they find there is copied into the generator, so edits act on that
// copy until generate() writes the nodes into the document. The value-register methods create a
// new node and bind it to memory through the generator's register map. The free lookup functions
// read the XML alone and return independent copies, leaving the generator as it was.
template <class T>
std::optional<T> lookup_node(const pugi::xml_document& document, std::string_view name)
{
    auto node = genicam_gen::read_node_by_name(document, name);
    if (!node)
        return std::nullopt;
    // The kind is part of the match: an element of this name that is an Integer gives nothing when
    // T is Float.
    if (auto* record = std::get_if<T>(&*node))
        return std::move(*record);
    return std::nullopt;
}

} // namespace

// The document is held by reference, not copied: it must outlive the builder, and generate()
// changes this same object.
device_document_builder::device_document_builder(std::uint64_t base_address, std::string port_name,
                                                 pugi::xml_document& camera_document)
    : generator_(base_address, std::move(port_name)), camera_document_(camera_document)
{
    if (auto root = lookup_category_node(camera_document_, "Root"))
        generator_.set_root_category(*root);
    else
        generator_.add_root_category();
}

bool device_document_builder::has_feature(std::string_view name) const
{
    return generator_.contains_or_in_xml(camera_document_, name);
}

genicam_gen::Category* device_document_builder::find_or_add_category(std::string_view name,
                                                                     std::string_view parent_name)
{
    // Asked first because a category already in the generator may have gained features; reading
    // the camera's element again would give a copy without them and a second node of that name.
    if (auto* category = generator_.find<genicam_gen::Category>(name))
        return category;
    // A category of the camera's own is imported as it stands, and parent_name is not used on this
    // path.
    if (auto camera = lookup_category_node(camera_document_, name))
        return &generator_.add(std::move(*camera));
    auto reference = genicam_gen::get_sfnc_reference_document().find_Category(name);
    if (!reference)
        return nullptr;
    // The parent is resolved before the new category is added, so a missing parent returns null
    // without leaving an unlinked category in the generator.
    auto* parent = generator_.find<genicam_gen::Category>(parent_name);
    if (parent == nullptr) {
        // The parent is looked up in the camera's XML only, not in the SFNC reference, so at most
        // one new level is made. It has to be imported because the link below is added to a
        // generated node.
        auto camera_parent = lookup_category_node(camera_document_, parent_name);
        if (!camera_parent)
            return nullptr;
        parent = &generator_.add(std::move(*camera_parent));
    }
    // Node references stay valid across adds, so the parent may be changed
    // after the new category is in the list.
    auto& added = generator_.add(std::move(*reference));
    // The new category comes from the reference and not from the camera, so this link is what
    // lists it under its parent.
    parent->add_feature(genicam_gen::link_elem{added.Name});
    return &added;
}

genicam_gen::FloatReg& device_document_builder::add_float_value_register(std::string_view name,
                                                                         std::atomic_ref<float> value,
                                                                         genicam_gen::value_written_callback on_write)
{
    genicam_gen::FloatReg node;
    node.Name = std::string(name);
    node.AccessMode = GenICam::Access_t::RW;
    genicam_gen::set_default_length(node, 4);
    auto& added = generator_.add(std::move(node));
    // The value is bound through the generator's own node, since the local one has been moved
    // from.
    generator_.register_map().add_value_ref(added, value, std::move(on_write));
    return added;
}

// Gives at most one generated node per name: the first call copies the camera's element in, and
// later calls return that same node with whatever was changed on it. If the generator holds a
// Float named X, asking for an Integer X returns null without looking at the XML.
template <class T>
T* device_document_builder::find_or_import(std::string_view name)
{
    if (auto* generated = generator_.find<T>(name))
        return generated;
    // A node of that name but of another kind is not the feature asked for.
    if (generator_.contains(name))
        return nullptr;
    auto camera = lookup_node<T>(camera_document_, name);
    if (!camera)
        return nullptr;
    return &generator_.add(std::move(*camera));
}

// The template body is visible only in this source file, so callers elsewhere go through wrappers
// such as this one; a further node kind needs its own.
genicam_gen::Integer* device_document_builder::find_or_import_integer(std::string_view name)
{
    return find_or_import<genicam_gen::Integer>(name);
}

genicam_gen::Float* device_document_builder::find_or_import_float(std::string_view name)
{
    return find_or_import<genicam_gen::Float>(name);
}

genicam_gen::Category* device_document_builder::find_or_import_category(std::string_view name)
{
    return find_or_import<genicam_gen::Category>(name);
}

genicam_gen::Enumeration* device_document_builder::find_or_import_enumeration(std::string_view name)
{
    return find_or_import<genicam_gen::Enumeration>(name);
}

genicam_gen::Command* device_document_builder::find_or_import_command(std::string_view name)
{
    return find_or_import<genicam_gen::Command>(name);
}

genicam_gen::IntSwissKnife* device_document_builder::find_or_import_int_swiss_knife(std::string_view name)
{
    return find_or_import<genicam_gen::IntSwissKnife>(name);
}

genicam_gen::SwissKnife* device_document_builder::find_or_import_swiss_knife(std::string_view name)
{
    return find_or_import<genicam_gen::SwissKnife>(name);
}

std::optional<device_document_builder::renamed_integer>
device_document_builder::rename_and_duplicate_integer(std::string_view name, std::string_view new_name)
{
    auto* camera = find_or_import_integer(name);
    if (camera == nullptr)
        return std::nullopt;
    // The reference to the camera's node stays valid although this call adds another node. With
    // name A and new_name B, the node found becomes B and the returned copy is A.
    auto& software = rename_and_duplicate(generator_, *camera, new_name);
    return renamed_integer{*camera, software};
}

// T fixes only the type of the atomic; length and sign are passed separately and have to agree
// with it, or the register would describe other bytes than the value has.
template <class T>
genicam_gen::IntReg& device_document_builder::add_int_value_register(std::string_view name, std::atomic_ref<T> value,
                                                                     std::uint64_t length, GenICam::Sign_t sign,
                                                                     genicam_gen::value_written_callback on_write)
{
    genicam_gen::IntReg node;
    node.Name = std::string(name);
    node.AccessMode = GenICam::Access_t::RW;
    node.Sign = sign;
    genicam_gen::set_default_length(node, length);
    auto& added = generator_.add(std::move(node));
    generator_.register_map().add_value_ref(added, value, std::move(on_write));
    return added;
}

genicam_gen::IntReg& device_document_builder::add_int64_value_register(std::string_view name,
                                                                       std::atomic_ref<std::int64_t> value,
                                                                       genicam_gen::value_written_callback on_write)
{
    return add_int_value_register(name, value, 8, GenICam::Sign_t::Signed, std::move(on_write));
}

genicam_gen::IntReg& device_document_builder::add_uint32_value_register(std::string_view name,
                                                                        std::atomic_ref<std::uint32_t> value,
                                                                        genicam_gen::value_written_callback on_write)
{
    // Unsigned keeps the upper half of the range positive: the bytes of 4294967295 are not read as
    // -1.
    return add_int_value_register(name, value, 4, GenICam::Sign_t::Unsigned, std::move(on_write));
}

// Features have to be added before this call, as it writes the nodes the generator holds at that
// moment.
genicam_gen::document_port_registry device_document_builder::generate()
{
    return generator_.generate_into(camera_document_);
}

std::optional<genicam_gen::Category> lookup_category_node(const pugi::xml_document& document, std::string_view name)
{
    return lookup_node<genicam_gen::Category>(document, name);
}

std::optional<genicam_gen::Float> lookup_float_node(const pugi::xml_document& document, std::string_view name)
{
    return lookup_node<genicam_gen::Float>(document, name);
}

std::optional<genicam_gen::Enumeration> lookup_enumeration_node(const pugi::xml_document& document,
                                                                std::string_view name)
{
    return lookup_node<genicam_gen::Enumeration>(document, name);
}

// One match is enough: with entries 0 and 2, the values 1 and 2 give true. An empty list gives
// false.
bool has_any_enum_entry_value(const genicam_gen::Enumeration& enumeration, std::initializer_list<std::uint32_t> values)
{
    return std::ranges::any_of(values, [&](std::uint32_t value) { return has_enum_entry_value(enumeration, value); });
}

bool has_enum_entry_value(const genicam_gen::Enumeration& enumeration, std::uint32_t value)
{
    return std::ranges::any_of(enumeration.EnumEntries, [value](const genicam_gen::EnumEntry& entry) {
        // Widening to signed 64 bits keeps the value positive, so 4294967295 does not match an
        // entry of -1.
        return entry.Value == static_cast<std::int64_t>(value);
    });
}

// Reads the camera document even when the generator holds an Integer of that name, so changes made
// to the generated node do not show here.
std::optional<genicam_gen::Integer> read_integer_from_camera_document(const pugi::xml_document& document,
                                                                     std::string_view name)
{
    return lookup_node<genicam_gen::Integer>(document, name);
}

std::optional<genicam_gen::Float> read_float_from_camera_document(const pugi::xml_document& document,
                                                                 std::string_view name)
{
    return lookup_node<genicam_gen::Float>(document, name);
}

} // namespace gds_service
