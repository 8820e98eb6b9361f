// Builds a module's GenICam description and its register map together. For
// each feature a module declares it adds the feature node (copied from the
// module's standard reference description where the standard defines it, and
// filed under the standard category), the register node holding its value,
// and the register-map entry that runs the module's getter, setter or
// command. `finish` writes the document, merges an optional second document,
// places the text at the document address and returns its "local:" URL.
//
// A builder serves one build on one thread; node references it returns stay
// valid until it is destroyed. No operation reports an error: a lookup that
// finds nothing falls back to a bare node or no category.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/ReferenceDocument.h"
#include "gentl_producer/RegisterMap.h"
#include "genicam_gen/document_registry_generator.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace GenTL::Producer::Util {

/// The module's identity as its document header shows it.
struct DocumentIdentity {
    std::string vendor_name;
    std::string model_name;
    std::string tool_tip;
};

class GenApiInterfaceBuilder {
public:
    template <typename T>
    using Getter = std::function<Error(T&)>;
    template <typename T>
    using Setter = std::function<Error(T)>;

    GenApiInterfaceBuilder(RegisterMap& register_map, const char* reference_text, size_t reference_size,
                           std::string_view port_name, DocumentIdentity identity);
    GenApiInterfaceBuilder(const GenApiInterfaceBuilder&) = delete;
    GenApiInterfaceBuilder& operator=(const GenApiInterfaceBuilder&) = delete;

    /// Prunes names no node bears, writes the XML, merges `merge_xml` (the
    /// generated text stays when that does not parse), hashes the text and
    /// moves it into the register map at `document_address`; returns the URL.
    std::string finish(uint64_t document_address);

    /// A second document that `finish` merges into the generated one.
    std::string merge_xml;

    // --- nodes ---
    genicam_gen::Port& get_or_add_port(std::string_view name);
    /// The reference's node of that kind and name (filed under its standard
    /// category), else a node bearing only the name. Never looks in the document.
    template <typename T>
    T& get_or_add_node(std::string_view name);
    /// Files the name under its reference category, bringing the category
    /// chain up to "Root" into the document as needed.
    void add_to_reference_category(std::string_view name);
    /// Lists the node under the document's Category of that name, if there is one.
    void add_to_category(const genicam_gen::node_base& node, std::string_view category, bool at_end);

    // --- registers (AccessMode from the functions given: both RW, getter RO, setter WO, none RO) ---
    genicam_gen::IntReg& add_value_ref_bool(std::string_view name, bool& variable, std::function<void()> on_write);
    genicam_gen::IntReg& add_value_ref_uint32(std::string_view name, uint32_t& variable, std::function<void()> on_write);
    genicam_gen::IntReg& add_value_ref_uint64(std::string_view name, uint64_t& variable, std::function<void()> on_write);
    genicam_gen::IntReg& add_value_ref_int64(std::string_view name, int64_t& variable, std::function<void()> on_write);
    genicam_gen::StringReg& add_value_ref_string(std::string_view name, uint64_t length, std::string& variable,
                                                 std::function<void()> on_write);
    genicam_gen::IntReg& add_read_write_bool(std::string_view name, Getter<bool> getter, Setter<bool> setter);
    genicam_gen::IntReg& add_read_write_uint32(std::string_view name, Getter<uint32_t> getter,
                                               Setter<uint32_t> setter);
    genicam_gen::IntReg& add_read_write_uint64(std::string_view name, Getter<uint64_t> getter,
                                               Setter<uint64_t> setter);
    genicam_gen::IntReg& add_read_write_int64(std::string_view name, Getter<int64_t> getter, Setter<int64_t> setter);
    genicam_gen::FloatReg& add_read_write_float(std::string_view name, Getter<float> getter, Setter<float> setter);
    genicam_gen::IntReg& add_command(std::string_view name, std::function<Error()> command);
    genicam_gen::StringReg& add_read_write_string(std::string_view name, uint64_t length,
                                                  ReadWriteString::Reader reader, ReadWriteString::Writer writer);
    genicam_gen::StringReg& add_read_string(std::string_view name, uint64_t length, ReadWriteString::Reader reader);
    genicam_gen::StringReg& add_string_func(std::string_view name, uint64_t length, ReadWriteString_func::Getter getter,
                                            ReadWriteString_func::Setter setter);
    genicam_gen::StringReg& add_read_string_func(std::string_view name, uint64_t length,
                                                 ReadWriteString_func::Getter getter);
    genicam_gen::Register& add_read_write_span(std::string_view name, uint64_t length, ReadWriteSpan::Reader reader,
                                               ReadWriteSpan::Writer writer);

    // --- registers built by the caller (Name, AccessMode, maybe an Address) ---
    genicam_gen::IntReg& add_register_bool(genicam_gen::IntReg node, Getter<bool> getter, Setter<bool> setter);
    genicam_gen::IntReg& add_register_uint32(genicam_gen::IntReg node, Getter<uint32_t> getter,
                                             Setter<uint32_t> setter);
    genicam_gen::IntReg& add_register_uint64(genicam_gen::IntReg node, Getter<uint64_t> getter,
                                             Setter<uint64_t> setter);
    genicam_gen::IntReg& add_register_int64(genicam_gen::IntReg node, Getter<int64_t> getter, Setter<int64_t> setter);
    genicam_gen::FloatReg& add_register_float(genicam_gen::FloatReg node, Getter<float> getter, Setter<float> setter);
    genicam_gen::StringReg& add_register_string(genicam_gen::StringReg node, ReadWriteString_func::Getter getter,
                                                ReadWriteString_func::Setter setter);

    // --- features: node, then a read-only register "<name>Register" as its pValue ---
    genicam_gen::String& add_string_feature(std::string_view name, uint64_t max_length, ReadWriteString::Reader reader);
    genicam_gen::Float& add_float_feature(std::string_view name, Getter<float> getter);
    genicam_gen::Boolean& add_boolean_feature(std::string_view name, Getter<bool> getter);
    genicam_gen::Integer& add_integer_feature_uint64(std::string_view name, Getter<uint64_t> getter);
    genicam_gen::Integer& add_integer_feature_mac(std::string_view name, Getter<int64_t> getter);
    genicam_gen::Integer& add_integer_feature_ipv4(std::string_view name, Getter<uint32_t> getter);
    genicam_gen::Integer& add_integer_feature_uint32(std::string_view name, Getter<uint32_t> getter);
    genicam_gen::Enumeration& add_enumeration_feature_uint32(std::string_view name, Getter<uint32_t> getter);
    /// The register first, then the Command; returns the register.
    genicam_gen::IntReg& add_command_feature(std::string_view name, std::function<Error()> command);

    // --- constants (no register) ---
    genicam_gen::Integer& add_integer_constant(std::string_view name, int64_t value);
    /// Keeps only the entry of that name (a new one of value 0 when missing) as the constant value.
    genicam_gen::Enumeration& set_enumeration_constant(std::string_view name, std::string_view entry);

    const std::string& port_name() const noexcept { return port_name_; }
    genicam_gen::document_registry_generator& document() noexcept { return document_; }

private:
    template <typename Node>
    Node& append_register(std::string_view name, uint64_t length, GenICam::Access_t access);
    template <typename T>
    static GenICam::Access_t access_of(const Getter<T>& getter, const Setter<T>& setter);

    RegisterMap& register_map_;
    genicam_gen::document_registry_generator document_;
    ReferenceDocument reference_;
    std::string port_name_;
    DocumentIdentity identity_;
};

} // namespace GenTL::Producer::Util
