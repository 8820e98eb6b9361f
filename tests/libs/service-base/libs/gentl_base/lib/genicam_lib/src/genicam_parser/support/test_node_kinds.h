// Small stand-ins for the parser's node kinds, built on the real node bases
// and adaptor, so that the common machinery (access checks, evaluation,
// invalidation, polling, the document) can be tested from XML fixtures.
// Each records its cache drops and notifications in one shared trace.
#pragma once

#include "genicam_parser/impl/genicam_doc.h"
#include "genicam_parser/impl/implement_inode.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"
#include "genicam_parser/impl/node_base_impl_readonly.h"
#include "genicam_parser/impl/node_base_impl_value.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/selected_nodes_container.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace genicam_test {

using namespace GenICam;
using namespace GenICam::impl;

/// "invalidate:Name" and "notify:Name" entries in the order they happened.
std::vector<std::string>& node_trace();

/// Integer with Value (and Min/pMin, Max/pMax, Inc/pInc, ValidValueSet, pSelected, PollingTime).
class value_integer final : public node_base_impl_value, public implement_inode<value_integer, IInteger> {
public:
    // A Value that is missing or is not an integer starts the node at 0 and does not fail the
    // construction.
    value_integer(document_services& services, pugi::xml_node element);
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    // get_val reads value_ alone, so there is no value link to report. Nodes linked as limits are
    // not reported here either.
    void collect_value_links(node_set&) override {}
    void invalidate_cache() override;
    void on_polled() override;
    // Filled while references are resolved, so it is meaningful only after do_resolve_references
    // has run.
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    expected<std::int64_t> get_min(std::uint32_t flags) override;
    expected<std::int64_t> get_max(std::uint32_t flags) override;
    expected<std::int64_t> get_inc(std::uint32_t flags) override;
    IntRepresentation_t get_representation() const override { return IntRepresentation_t::PureNumber; }
    std::string_view get_unit() const override { return {}; }
    // Tells whether the element listed values at all. The current limits play no part, so this can
    // be true while get_valid_value_set returns an empty list.
    bool has_valid_value_set() const override { return !valid_values_.empty(); }
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

    // Raised once per on_polled call and never reset by the node. Tests read it directly.
    int polled_count = 0;

private:
    expected<std::int64_t> read_limit(const std::optional<link_or_value>& operand, std::int64_t fallback,
                                      std::uint32_t flags);

    // Changed only by the constructor and by a set_val that passed its checks.
    std::int64_t value_ = 0;
    // Empty means the element gave no such limit. Otherwise a non-null first is the linked node
    // and takes precedence, and second is the literal.
    std::optional<link_or_value> min_;
    std::optional<link_or_value> max_;
    std::optional<link_or_value> inc_;
    // Kept in ascending order by the constructor and not changed afterwards.
    std::vector<std::int64_t> valid_values_;
    selected_nodes_container selected_;
};

/// Integer with pValue: reads and writes its target through the evaluation helpers.
class pvalue_integer final : public node_base_impl_dependent_cache,
                             public implement_inode<pvalue_integer, IInteger> {
public:
    using node_base_impl_dependent_cache::node_base_impl_dependent_cache;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set& targets) override;
    void invalidate_cache() override;
    // Names the target as the source of the access mode, so what may be read or written here can
    // depend on the node behind it. It is null when there is no target.
    INode* get_access_mode_source() const override { return target_; }
    std::span<INode* const> get_selected_nodes() const override { return selected_.nodes(); }

    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    expected<std::int64_t> get_min(std::uint32_t flags) override;
    expected<std::int64_t> get_max(std::uint32_t flags) override;
    expected<std::int64_t> get_inc(std::uint32_t flags) override;
    IntRepresentation_t get_representation() const override { return IntRepresentation_t::PureNumber; }
    std::string_view get_unit() const override { return {}; }
    // Answered from the linked target, as this class keeps no list of its own.
    bool has_valid_value_set() const override;
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t flags) override;

private:
    // Does not own the node. It is null until references are resolved and stays null if pValue
    // leads nowhere.
    INode* target_ = nullptr;
    selected_nodes_container selected_;
};

/// IntReg stand-in: a device value behind a cache. Without a TestValue
/// element it behaves like a register whose port is not bound.
class register_integer final : public node_base_impl_value, public implement_inode<register_integer, IInteger> {
public:
    // A TestValue that is missing or is not an integer leaves device_ empty, which is the unbound
    // state.
    register_integer(document_services& services, pugi::xml_node element);
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}
    void invalidate_cache() override;
    // Drops only the cached copy and leaves device_ alone, so the next get_val has to read the
    // device again. The lock is the one get_val and set_val hold while they use the cache.
    void reset_value_cache() override
    {
        const std::scoped_lock lock(value_mutex_);
        cache_.reset();
    }
    void on_polled() override;
    std::span<INode* const> get_selected_nodes() const override { return {}; }

    std::error_code set_val(std::int64_t value, std::uint32_t flags) override;
    expected<std::int64_t> get_val(std::uint32_t flags) override;
    // The limits span the whole integer range, in keeping with set_val, which does no range check
    // and takes any value.
    expected<std::int64_t> get_min(std::uint32_t) override { return INT64_MIN; }
    expected<std::int64_t> get_max(std::uint32_t) override { return INT64_MAX; }
    expected<std::int64_t> get_inc(std::uint32_t) override { return 1; }
    IntRepresentation_t get_representation() const override { return IntRepresentation_t::PureNumber; }
    std::string_view get_unit() const override { return {}; }
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<std::int64_t>> get_valid_value_set(std::uint32_t) override;

    /// The device changes the register behind the parser's back.
    void set_device_value(std::int64_t value) { device_ = value; }
    int polled_count = 0;
    // Counts the get_val calls that had to fetch from device_; answers from the cache do not raise
    // it. This lets a test see whether caching worked.
    int device_reads = 0;

private:
    // The simulated register content. While it is empty, set_val fails with port_not_bound, and so
    // does a get_val that finds no cached value.
    std::optional<std::int64_t> device_;
    // Empty means the next read goes to the device. It is filled by a successful write or by the
    // first read, and can differ from device_ after set_device_value.
    std::optional<std::int64_t> cache_;
    // Some tests write the register from several threads at once.
    std::mutex value_mutex_;
};

/// Float with Value (and Min, Max).
class value_float final : public node_base_impl_value, public implement_inode<value_float, IFloat> {
public:
    // An unreadable Value starts at 0.0, while an unreadable Min or Max counts as absent.
    value_float(document_services& services, pugi::xml_node element);
    INode* get_inode() override { return this; }
    // Nothing to resolve, since Value, Min and Max are all literals that the constructor has
    // already read.
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}
    void invalidate_cache() override;

    std::error_code set_val(double value, std::uint32_t flags) override;
    expected<double> get_val(std::uint32_t flags) override;
    expected<double> get_min(std::uint32_t flags) override;
    expected<double> get_max(std::uint32_t flags) override;
    // Succeeds with 0.0, in contrast to the missing limits, which are reported as errors.
    expected<double> get_inc(std::uint32_t) override { return 0.0; }
    FloatRepresentation_t get_representation() const override { return FloatRepresentation_t::PureNumber; }
    std::string_view get_unit() const override { return {}; }
    DisplayNotation_t get_display_notation() const override { return DisplayNotation_t::Automatic; }
    std::int32_t get_display_precision() const override { return 6; }
    bool has_valid_value_set() const override { return false; }
    expected<std::vector<double>> get_valid_value_set(std::uint32_t) override;

private:
    double value_ = 0.0;
    // Literal limits that stay fixed for the life of the node. An empty one makes its getter
    // answer not_implemented.
    std::optional<double> min_;
    std::optional<double> max_;
};

/// Boolean with Value ("true", "false", "1", "0").
class value_boolean final : public node_base_impl_value, public implement_inode<value_boolean, IBoolean> {
public:
    // A Value that cannot be parsed as a boolean starts the node as false.
    value_boolean(document_services& services, pugi::xml_node element);
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}
    void invalidate_cache() override;

    std::span<INode* const> get_selected_nodes() const override { return {}; }
    std::error_code set_val(bool value, std::uint32_t flags) override;
    expected<bool> get_val(std::uint32_t flags) override;

private:
    bool value_ = false;
};

// A command that has no effect of its own: execute only runs the write access check and returns
// its outcome, and is_done reports completion at once. It serves to test who may execute, not what
// happens then.
class command_node final : public node_base_impl_value, public implement_inode<command_node, ICommand> {
public:
    using node_base_impl_value::node_base_impl_value;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}
    // Offers no polling time, whatever the element contains.
    std::optional<std::uint64_t> get_polling_time() const override { return std::nullopt; }
    // A default error_code means success, so the result of the access check can be returned as it
    // is.
    std::error_code execute(std::uint32_t flags) override { return check_access(true, flags); }
    expected<bool> is_done(std::uint32_t) override { return true; }
};

// The text is taken from the Value child on each read. set_val reports success without storing the
// text, and neither method checks access, so this kind does not suit tests of either.
class string_node final : public node_base_impl_value, public implement_inode<string_node, IString> {
public:
    using node_base_impl_value::node_base_impl_value;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}
    expected<std::string> get_val(std::uint32_t) override { return std::string(child_text("Value")); }
    std::error_code set_val(std::string_view, std::uint32_t) override { return {}; }
    expected<std::int64_t> get_max_length(std::uint32_t) override { return 0; }
};

/// Category with pFeature links.
class category_node final : public node_base_impl_readonly, public implement_inode<category_node, ICategory> {
public:
    using node_base_impl_readonly::node_base_impl_readonly;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    // Reports the direct features only; nested categories are reported as themselves and not
    // opened.
    void collect_value_links(node_set& targets) override;
    // The direct children in document order, with subcategories listed as nodes. get_all_features
    // is the one that descends into them.
    std::span<INode* const> get_features() const override { return features_; }
    // Builds a new vector on each call, without categories and without duplicates.
    std::vector<INode*> get_all_features() const override;

private:
    // Pointers to nodes that this category does not own. None of them is null, because unresolved
    // links are left out when the list is built.
    std::vector<INode*> features_;
};

// Not in the factory table: enumeration_node builds these from its EnumEntry children, resolves
// them and ends their lifetime. An entry's value and index are fixed at construction.
class enum_entry_node final : public node_base_impl_dependent_cache,
                              public implement_inode<enum_entry_node, IEnumEntry> {
public:
    // The index is the position among the EnumEntry children, counted from 0. A missing or
    // unreadable Value gives the entry the value 0.
    enum_entry_node(document_services& services, pugi::xml_node element, std::uint32_t index);
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}
    std::int64_t get_value() const override { return value_; }
    std::uint32_t get_index() const override { return index_; }
    std::optional<double> get_numeric_value() const override { return std::nullopt; }
    std::optional<bool> is_self_clearing() const override { return std::nullopt; }
    // The node name doubles as the symbolic name; no separate child element is consulted.
    std::string_view get_symbolic() const override { return name(); }

private:
    std::int64_t value_;
    std::uint32_t index_;
};

/// Enumeration with Value and EnumEntry children.
class enumeration_node final : public node_base_impl_value,
                               public implement_inode<enumeration_node, IEnumeration> {
public:
    enumeration_node(document_services& services, pugi::xml_node element);
    // Needed because entries_ holds plain pointers into the arena: destroying the vector alone
    // would not run the destructors of the entries.
    ~enumeration_node() override;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services& services, pugi::xml_node element) override;
    void collect_value_links(node_set&) override {}

    // Enumerations offer no polling time, even if the element has one.
    std::optional<std::uint64_t> get_polling_time() const override { return std::nullopt; }
    std::span<INode* const> get_selected_nodes() const override { return {}; }
    std::span<IEnumEntry* const> get_entries() const override { return entries_; }
    std::error_code set_val(IEnumEntry* entry, std::uint32_t flags) override;
    // Can succeed with a null entry when nothing is selected, whereas get_int_value turns that
    // case into an error.
    expected<IEnumEntry*> get_selected_entry(std::uint32_t flags) override;
    expected<std::int64_t> get_int_value(std::uint32_t flags) override;
    // Both exact lookups return null when nothing matches; get_entry_nearest finds some entry as
    // long as there is one.
    IEnumEntry* get_entry_by_name(std::string_view name) const override;
    IEnumEntry* get_entry_by_value(std::int64_t value) const override;
    IEnumEntry* get_entry_nearest(double value) const override;

private:
    // In document order, so an entry's index is also its position here. The list is complete after
    // construction and does not change later.
    std::vector<IEnumEntry*> entries_;
    // Points to an entry and owns nothing. It is null until a known Value or a successful set_val
    // selects one.
    IEnumEntry* selected_ = nullptr;
};

/// Port stand-in that remembers its last read-only binding.
class port_node final : public node_base_impl_value, public implement_inode<port_node, IPort> {
public:
    using node_base_impl_value::node_base_impl_value;
    INode* get_inode() override { return this; }
    void do_resolve_references(document_services&, pugi::xml_node) override {}
    void collect_value_links(node_set&) override {}

    expected<std::size_t> read(std::uint64_t, std::span<std::byte>, std::uint32_t) override;
    std::error_code write(std::uint64_t, std::span<const std::byte>, std::uint32_t) override;
    // Writable memory and device ports are refused with not_implemented and leave the state alone.
    // bind_readonly is the only way to bind this port.
    std::error_code bind(std::span<std::byte>, bind_flags) override;
    std::error_code bind_readonly(std::span<const std::byte> memory, bind_flags flags) override;
    std::error_code bind(IDevicePort*, bind_flags) override;
    std::error_code unbind(bind_flags) override;
    // Derived from the stored copy, so there is no separate flag to keep in step with
    // bind_readonly and unbind.
    bool is_bound() const override { return !bound_bytes.empty(); }
    expected<std::uint64_t> get_chunk_id(std::uint32_t) override;

    // The port's own copy of the bytes last bound, public so that tests can compare it.
    std::vector<std::byte> bound_bytes;
    // Set by bind_readonly only and still readable after unbind.
    bind_flags last_bind_flags = 0;
};

/// The element-to-class table of the stand-ins ("Integer", "IntReg",
/// "Register", "IntSwissKnife", "Float", "Boolean", "Command", "String",
/// "Category", "Enumeration", "Port").
node_factory test_node_factory();

/// A document of the stand-ins; null when the XML does not parse.
std::unique_ptr<genicam_doc> load_test_document(std::string_view xml, std::uint16_t options = 0);

/// The node of that name as its stand-in class.
template <typename T>
T& node_as(IGenICamDoc& document, std::string_view name)
{
    INode* node = document.find_node(name);
    if (node == nullptr) {
        throw std::runtime_error("no node named " + std::string(name));
    }
    // The cast is to a reference, so a node of another class throws std::bad_cast, while an
    // unknown name gives the runtime_error above. The result refers to a node of the document and
    // must not outlive it.
    return dynamic_cast<T&>(*node);
}

} // namespace genicam_test
