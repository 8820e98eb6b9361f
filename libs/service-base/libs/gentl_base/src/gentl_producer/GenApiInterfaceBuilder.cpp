// The module description builder: nodes, registers, features and finish.
#include "gentl_producer/GenApiInterfaceBuilder.h"

#include "gentl_producer/DocumentMerge.h"
#include "genicam_gen/local_url.h"

#include <algorithm>

namespace GenTL::Producer::Util {
namespace {

using GenICam::Access_t;

// Builds a module's GenICam description together with the registers that serve it. Each register
// is added twice, as a node in the document and as an entry in the register map with its variable
// or callbacks; a feature is a further node whose value links to such a register. Features known
// to the reference document are copied from it along with their categories, others are created
// bare. finish comes last: it turns the collected nodes into text and publishes that text through
// the same register map.
std::string register_name(std::string_view feature)
{
    return std::string(feature) + "Register";
}

// Replaces whatever value the node had, such as one copied from the reference, with a link to the
// named node.
template <typename V>
void set_link(V& value, const std::string& name)
{
    value = V::from_link(name);
}

// Both GUIDs and the version 1.0.0 are constants, so descriptions with different model names still
// carry the same ones. An empty tool tip falls back to the model name.
genicam_gen::document_info header_of(const DocumentIdentity& identity)
{
    genicam_gen::document_info info;
    // The writer makes the names XML-safe (a leading "z", underscores).
    info.ModelName = identity.model_name;
    info.VendorName = identity.vendor_name;
    info.ToolTip = identity.tool_tip.empty() ? identity.model_name : identity.tool_tip;
    info.StandardNameSpace = genicam_gen::standard_name_space::None;
    info.MajorVersion = 1;
    info.MinorVersion = 0;
    info.SubMinorVersion = 0;
    info.ProductGuid = genicam_gen::make_guid_text("C8DD6F1C-A5F0-420C-A3FC-E95F877B734E");
    info.VersionGuid = genicam_gen::make_guid_text("E8B31BCB-7E97-42C8-90A6-40746A49B549");
    return info;
}

} // namespace

GenApiInterfaceBuilder::GenApiInterfaceBuilder(RegisterMap& register_map, const char* reference_text,
                                               size_t reference_size, std::string_view port_name,
                                               DocumentIdentity identity)
    : register_map_(register_map),
      document_(0, std::string(port_name)),
      reference_(reference_text, reference_size),
      identity_(std::move(identity))
{
    // Done in the body because it reads the reference and adds to the document, which must both
    // exist by then. It must also come before the first register, since each register node is tied
    // to port_name_.
    port_name_ = get_or_add_port(port_name).Name;
}

// A port found in the reference is copied with its properties; otherwise a port with nothing but
// the name is added.
genicam_gen::Port& GenApiInterfaceBuilder::get_or_add_port(std::string_view name)
{
    if (auto port = reference_.read<genicam_gen::Port>(name))
        return document_.add(std::move(*port));
    genicam_gen::Port port;
    port.Name = name;
    return document_.add(std::move(port));
}

// "Get" refers to the reference, not to the document: nodes added earlier are not searched, so
// each call adds a node. One copied from the reference also brings its category chain, while one
// created here belongs to no category until add_to_category is called.
template <typename T>
T& GenApiInterfaceBuilder::get_or_add_node(std::string_view name)
{
    if (auto copy = reference_.read<T>(name)) {
        T& node = document_.add(std::move(*copy));
        add_to_reference_category(name);
        return node;
    }
    T node;
    node.Name = name;
    if constexpr (std::is_same_v<T, genicam_gen::Command>) {
        // A new command gets the constant value 0 and writes 1 when executed. add_command_feature
        // later replaces the 0 with a link to its register but leaves CommandValue as it is.
        node.Value = decltype(node.Value)::from_value(0);
        node.CommandValue = decltype(node.CommandValue)::from_value(1);
    }
    return document_.add(std::move(node));
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. Using it elsewhere with a further node type needs another line in this list.
template genicam_gen::Integer& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::Integer>(std::string_view);
template genicam_gen::String& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::String>(std::string_view);
template genicam_gen::Float& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::Float>(std::string_view);
template genicam_gen::Boolean& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::Boolean>(std::string_view);
template genicam_gen::Enumeration& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::Enumeration>(std::string_view);
template genicam_gen::Command& GenApiInterfaceBuilder::get_or_add_node<genicam_gen::Command>(std::string_view);

// Brings the categories above a copied feature into the document. For a feature in category A
// below Root, with neither present, the first round adds A, the second adds Root, and the third
// finds no parent and stops. A later feature of A finds A present and is just linked to it.
void GenApiInterfaceBuilder::add_to_reference_category(std::string_view name)
{
    std::string member(name);
    // Each step climbs one category; the reference's tree is finite and "Root"
    // has no parent, but a hostile cycle must not loop: a category already in
    // the document ends the climb.
    for (;;) {
        const std::string parent = reference_.parent_category(member);
        if (parent.empty())
            return;
        if (genicam_gen::Category* present = document_.find<genicam_gen::Category>(parent)) {
            present->add_feature({member});
            return;
        }
        auto category = reference_.read<genicam_gen::Category>(parent);
        if (!category)
            return;
        // The copied category gets no explicit link to the member, because the reference already
        // names it as that member's parent. The category then becomes the member, so that its own
        // parent is looked up next.
        document_.add(std::move(*category));
        member = parent;
    }
}

// Does nothing when the category is not in the document, so the category has to be added first.
void GenApiInterfaceBuilder::add_to_category(const genicam_gen::node_base& node, std::string_view category,
                                             bool at_end)
{
    genicam_gen::Category* target = document_.find<genicam_gen::Category>(category);
    if (target == nullptr)
        return;
    // Repeated insertion at the front reverses the order of the calls: adding A and then B gives
    // B, A. Neither branch looks for a link that is already there.
    if (at_end)
        target->pFeature.push_back({node.Name});
    else
        target->pFeature.insert(target->pFeature.begin(), {node.Name});
}

// Common first half of the methods that create a register from a name. It returns the node stored
// in the document, and callers must pass that one on to the register map, not a copy. A length of
// 0 leaves Length unset.
template <typename Node>
Node& GenApiInterfaceBuilder::append_register(std::string_view name, uint64_t length, Access_t access)
{
    Node node;
    node.Name = name;
    if (length != 0)
        node.Length = decltype(node.Length)::from_value(length);
    node.AccessMode = access;
    Node& stored = document_.add(std::move(node));
    stored.pPort = {port_name_};
    return stored;
}

// Derives the access mode from which callbacks are set: both give RW, a setter alone WO, a getter
// alone RO. With neither, the result is RO as well.
template <typename T>
Access_t GenApiInterfaceBuilder::access_of(const Getter<T>& getter, const Setter<T>& setter)
{
    if (getter && setter)
        return Access_t::RW;
    if (setter)
        return Access_t::WO;
    return Access_t::RO;
}

// Serves the caller's variable directly instead of going through a getter and setter. The map
// receives a reference, so the variable has to stay in place as long as the register is used.
genicam_gen::IntReg& GenApiInterfaceBuilder::add_value_ref_bool(std::string_view name, bool& variable,
                                                                std::function<void()> on_write)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 1, Access_t::RW);
    // The program can change the variable without a write through the node, so a cached value
    // could be stale. The other value_ref methods disable caching for the same reason; the
    // callback-based ones leave the setting alone.
    node.Cachable = GenICam::CachingMode_t::NoCache;
    register_map_.add_value_ref(node, variable, std::move(on_write));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_value_ref_uint32(std::string_view name, uint32_t& variable,
                                                                  std::function<void()> on_write)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 4, Access_t::RW);
    node.Cachable = GenICam::CachingMode_t::NoCache;
    register_map_.add_value_ref(node, variable, std::move(on_write));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_value_ref_uint64(std::string_view name, uint64_t& variable,
                                                                  std::function<void()> on_write)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 8, Access_t::RW);
    node.Cachable = GenICam::CachingMode_t::NoCache;
    // Of the value_ref methods only this one sets the sign explicitly; the others keep the node's
    // default.
    node.Sign = GenICam::Sign_t::Unsigned;
    register_map_.add_value_ref(node, variable, std::move(on_write));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_value_ref_int64(std::string_view name, int64_t& variable,
                                                                 std::function<void()> on_write)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 8, Access_t::RW);
    node.Cachable = GenICam::CachingMode_t::NoCache;
    register_map_.add_value_ref(node, variable, std::move(on_write));
    return node;
}

// The length is the register's size in the description and is chosen by the caller, as a string
// has no fixed width like the numeric types.
genicam_gen::StringReg& GenApiInterfaceBuilder::add_value_ref_string(std::string_view name, uint64_t length,
                                                                     std::string& variable,
                                                                     std::function<void()> on_write)
{
    auto& node = append_register<genicam_gen::StringReg>(name, length, Access_t::RW);
    node.Cachable = GenICam::CachingMode_t::NoCache;
    register_map_.add_value_ref(node, variable, std::move(on_write));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_read_write_bool(std::string_view name, Getter<bool> getter,
                                                                 Setter<bool> setter)
{
    // The access mode must be worked out before the callbacks are moved into the map, since a
    // moved-from std::function can no longer be relied on to show whether it was set. The sibling
    // methods keep the same order.
    auto& node = append_register<genicam_gen::IntReg>(name, 1, access_of(getter, setter));
    register_map_.add_read_write<bool>(node, std::move(getter), std::move(setter));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_read_write_uint32(std::string_view name, Getter<uint32_t> getter,
                                                                   Setter<uint32_t> setter)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 4, access_of(getter, setter));
    register_map_.add_read_write<uint32_t>(node, std::move(getter), std::move(setter));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_read_write_uint64(std::string_view name, Getter<uint64_t> getter,
                                                                   Setter<uint64_t> setter)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 8, access_of(getter, setter));
    register_map_.add_read_write<uint64_t>(node, std::move(getter), std::move(setter));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_read_write_int64(std::string_view name, Getter<int64_t> getter,
                                                                  Setter<int64_t> setter)
{
    auto& node = append_register<genicam_gen::IntReg>(name, 8, access_of(getter, setter));
    register_map_.add_read_write<int64_t>(node, std::move(getter), std::move(setter));
    return node;
}

// The register is 4 bytes wide, single precision, although the feature linked to it is a general
// Float node.
genicam_gen::FloatReg& GenApiInterfaceBuilder::add_read_write_float(std::string_view name, Getter<float> getter,
                                                                    Setter<float> setter)
{
    auto& node = append_register<genicam_gen::FloatReg>(name, 4, access_of(getter, setter));
    register_map_.add_read_write<float>(node, std::move(getter), std::move(setter));
    return node;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_command(std::string_view name, std::function<Error()> command)
{
    // Write-only and one byte wide: there is no value to read back, and a write to the register is
    // what triggers the command.
    auto& node = append_register<genicam_gen::IntReg>(name, 1, Access_t::WO);
    register_map_.add_command(node, std::move(command));
    return node;
}

genicam_gen::StringReg& GenApiInterfaceBuilder::add_read_write_string(std::string_view name, uint64_t length,
                                                                      ReadWriteString::Reader reader,
                                                                      ReadWriteString::Writer writer)
{
    // Declared RW without looking at the callbacks, unlike add_string_func, so callers should
    // supply both. For a string without a writer there is add_read_string.
    auto& node = append_register<genicam_gen::StringReg>(name, length, Access_t::RW);
    register_map_.add_read_write_string(node, std::move(reader), std::move(writer));
    return node;
}

genicam_gen::StringReg& GenApiInterfaceBuilder::add_read_string(std::string_view name, uint64_t length,
                                                                ReadWriteString::Reader reader)
{
    auto& node = append_register<genicam_gen::StringReg>(name, length, Access_t::RO);
    register_map_.add_read_write_string(node, std::move(reader));
    return node;
}

genicam_gen::StringReg& GenApiInterfaceBuilder::add_string_func(std::string_view name, uint64_t length,
                                                                ReadWriteString_func::Getter getter,
                                                                ReadWriteString_func::Setter setter)
{
    // Same rule as access_of, written out because these callback types are not the Getter and
    // Setter templates. It too has to run before the moves below.
    const Access_t access = getter && setter ? Access_t::RW : setter ? Access_t::WO : Access_t::RO;
    auto& node = append_register<genicam_gen::StringReg>(name, length, access);
    register_map_.add_read_write_string_func(node, std::move(getter), std::move(setter));
    return node;
}

genicam_gen::StringReg& GenApiInterfaceBuilder::add_read_string_func(std::string_view name, uint64_t length,
                                                                     ReadWriteString_func::Getter getter)
{
    auto& node = append_register<genicam_gen::StringReg>(name, length, Access_t::RO);
    register_map_.add_read_write_string_func(node, std::move(getter));
    return node;
}

genicam_gen::Register& GenApiInterfaceBuilder::add_read_write_span(std::string_view name, uint64_t length,
                                                                   ReadWriteSpan::Reader reader,
                                                                   ReadWriteSpan::Writer writer)
{
    const Access_t access = reader && writer ? Access_t::RW : writer ? Access_t::WO : Access_t::RO;
    auto& node = append_register<genicam_gen::Register>(name, length, access);
    register_map_.add_read_write_span(node, std::move(reader), std::move(writer));
    return node;
}

namespace {

// Counterpart of append_register for a node the caller has prepared. The builder's port replaces
// any port the node had, and a default length of 0 skips the length step. No access mode is
// derived from the callbacks here, so the caller should set AccessMode to match them.
template <typename Node>
Node& adopt(genicam_gen::document_registry_generator& document, Node node, const std::string& port,
            uint64_t default_length)
{
    Node& stored = document.add(std::move(node));
    stored.pPort = {port};
    if (default_length != 0)
        genicam_gen::set_default_length(stored, default_length);
    return stored;
}

} // namespace

genicam_gen::IntReg& GenApiInterfaceBuilder::add_register_bool(genicam_gen::IntReg node, Getter<bool> getter,
                                                               Setter<bool> setter)
{
    // The last argument is the default length in bytes for the value type: 1 for bool, 4 for
    // uint32 and float, 8 for the 64-bit integers.
    auto& stored = adopt(document_, std::move(node), port_name_, 1);
    register_map_.add_read_write<bool>(stored, std::move(getter), std::move(setter));
    return stored;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_register_uint32(genicam_gen::IntReg node, Getter<uint32_t> getter,
                                                                 Setter<uint32_t> setter)
{
    auto& stored = adopt(document_, std::move(node), port_name_, 4);
    register_map_.add_read_write<uint32_t>(stored, std::move(getter), std::move(setter));
    return stored;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_register_uint64(genicam_gen::IntReg node, Getter<uint64_t> getter,
                                                                 Setter<uint64_t> setter)
{
    auto& stored = adopt(document_, std::move(node), port_name_, 8);
    register_map_.add_read_write<uint64_t>(stored, std::move(getter), std::move(setter));
    return stored;
}

genicam_gen::IntReg& GenApiInterfaceBuilder::add_register_int64(genicam_gen::IntReg node, Getter<int64_t> getter,
                                                                Setter<int64_t> setter)
{
    auto& stored = adopt(document_, std::move(node), port_name_, 8);
    register_map_.add_read_write<int64_t>(stored, std::move(getter), std::move(setter));
    return stored;
}

genicam_gen::FloatReg& GenApiInterfaceBuilder::add_register_float(genicam_gen::FloatReg node, Getter<float> getter,
                                                                  Setter<float> setter)
{
    auto& stored = adopt(document_, std::move(node), port_name_, 4);
    register_map_.add_read_write<float>(stored, std::move(getter), std::move(setter));
    return stored;
}

genicam_gen::StringReg& GenApiInterfaceBuilder::add_register_string(genicam_gen::StringReg node,
                                                                    ReadWriteString_func::Getter getter,
                                                                    ReadWriteString_func::Setter setter)
{
    // Passes 0 because a string has no natural width; the caller's node has to bring its own
    // length.
    auto& stored = adopt(document_, std::move(node), port_name_, 0);
    register_map_.add_read_write_string_func(stored, std::move(getter), std::move(setter));
    return stored;
}

// Pattern of the read-only features below: a feature X gets a register named XRegister and its
// value is linked to it. The feature reference is used again after the register has been added, so
// references returned by document_.add must survive later additions.
genicam_gen::String& GenApiInterfaceBuilder::add_string_feature(std::string_view name, uint64_t max_length,
                                                                ReadWriteString::Reader reader)
{
    auto& feature = get_or_add_node<genicam_gen::String>(name);
    const std::string reg = register_name(name);
    add_read_string(reg, max_length, std::move(reader));
    set_link(feature.Value, reg);
    return feature;
}

genicam_gen::Float& GenApiInterfaceBuilder::add_float_feature(std::string_view name, Getter<float> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Float>(name);
    const std::string reg = register_name(name);
    // The empty setter makes access_of choose RO for the register.
    add_read_write_float(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    return feature;
}

genicam_gen::Boolean& GenApiInterfaceBuilder::add_boolean_feature(std::string_view name, Getter<bool> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Boolean>(name);
    const std::string reg = register_name(name);
    add_read_write_bool(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    return feature;
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_integer_feature_uint64(std::string_view name,
                                                                         Getter<uint64_t> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Integer>(name);
    const std::string reg = register_name(name);
    add_read_write_uint64(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    return feature;
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_integer_feature_mac(std::string_view name, Getter<int64_t> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Integer>(name);
    const std::string reg = register_name(name);
    add_read_write_int64(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    // Changes only how the integer is displayed; the register still delivers the address as a
    // plain 8-byte number.
    feature.Representation = GenICam::IntRepresentation_t::MACAddress;
    return feature;
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_integer_feature_ipv4(std::string_view name,
                                                                       Getter<uint32_t> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Integer>(name);
    const std::string reg = register_name(name);
    add_read_write_uint32(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    // As with the MAC form, only the display changes: the getter supplies the address as one
    // 32-bit number.
    feature.Representation = GenICam::IntRepresentation_t::IPV4Address;
    return feature;
}

genicam_gen::Integer& GenApiInterfaceBuilder::add_integer_feature_uint32(std::string_view name,
                                                                         Getter<uint32_t> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Integer>(name);
    const std::string reg = register_name(name);
    add_read_write_uint32(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    return feature;
}

// The getter returns an entry's number, not its name. Entries come with the copy from the
// reference; a feature unknown there starts without any, and the caller has to add them to the
// returned node.
genicam_gen::Enumeration& GenApiInterfaceBuilder::add_enumeration_feature_uint32(std::string_view name,
                                                                                 Getter<uint32_t> getter)
{
    auto& feature = get_or_add_node<genicam_gen::Enumeration>(name);
    const std::string reg = register_name(name);
    add_read_write_uint32(reg, std::move(getter), {});
    set_link(feature.Value, reg);
    return feature;
}

// Returns the register node, unlike the other feature methods, which return the feature. A command
// copied from the reference keeps the CommandValue it has there.
genicam_gen::IntReg& GenApiInterfaceBuilder::add_command_feature(std::string_view name,
                                                                 std::function<Error()> command)
{
    const std::string reg = register_name(name);
    auto& node = add_command(reg, std::move(command));
    auto& feature = get_or_add_node<genicam_gen::Command>(name);
    set_link(feature.Value, reg);
    return node;
}

// Needs no register: the value is written into the description itself, replacing a value or link
// from the reference, and the node is forced to read-only.
genicam_gen::Integer& GenApiInterfaceBuilder::add_integer_constant(std::string_view name, int64_t value)
{
    auto& feature = get_or_add_node<genicam_gen::Integer>(name);
    feature.Value = decltype(feature.Value)::from_value(value);
    feature.ImposedAccessMode = Access_t::RO;
    return feature;
}

genicam_gen::Enumeration& GenApiInterfaceBuilder::set_enumeration_constant(std::string_view name,
                                                                          std::string_view entry)
{
    auto& feature = get_or_add_node<genicam_gen::Enumeration>(name);
    feature.ImposedAccessMode = Access_t::RO;
    // Leaves just the wanted entry, so the value below can be taken from the front. With Off = 0
    // and On = 5, asking for On removes Off and sets the value to 5; if On is missing, all entries
    // go and a new On with number 0 takes their place.
    std::erase_if(feature.EnumEntries, [entry](const genicam_gen::EnumEntry& kept) { return kept.Name != entry; });
    if (feature.EnumEntries.empty())
        feature.add_entry(std::string(entry), std::string(entry), 0);
    feature.Value = decltype(feature.Value)::from_value(feature.EnumEntries.front().Value);
    return feature;
}

std::string GenApiInterfaceBuilder::finish(uint64_t document_address)
{
    // Copied categories may list features that were not added to this document; such links are
    // removed before the text is written.
    document_.prune_dangling_references();
    std::string text = document_.serialize(header_of(identity_));
    // The merge works on the finished text, so merge_xml has to be set before finish is called.
    // Links are pruned before this step and not again after it.
    if (!merge_xml.empty())
        (void)merge_into_generated(text, merge_xml);
    // The URL is made from the final text and its size, so it must follow the merge. It must also
    // precede the next line, which moves the text into the register map. The same address goes
    // into both, so the URL points at the bytes the map serves.
    std::string url = genicam_gen::make_local_url(port_name_, document_address, text.size(), text);
    register_map_.add_document(document_address, std::move(text));
    return url;
}

} // namespace GenTL::Producer::Util
