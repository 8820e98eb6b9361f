// Stand-in node kinds for tests of the common node machinery.
#include "test_node_kinds.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_checks.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace genicam_test {

namespace {

// The result converts to an expected of whatever value type the caller returns, so the integer,
// float and list getters share this one helper.
std::unexpected<std::error_code> fail(error_value value)
{
    return std::unexpected(make_error_code(value));
}

void trace(std::string_view what, const node_base_data& node)
{
    // Some tests change nodes from several threads at once.
    static std::mutex trace_mutex;
    // Only the appends take this lock. A test that reads node_trace() has to do so once its
    // writing threads have finished.
    const std::scoped_lock lock(trace_mutex);
    node_trace().push_back(std::string(what) + ":" + std::string(node.name()));
}

void trace_invalidate(const node_base_data& node)
{
    trace("invalidate", node);
}

bool has_child(const pugi::xml_node& element, const char* name)
{
    return static_cast<bool>(element.child(name));
}

// Value is tested before pValue, so an element with both becomes a value_integer. With neither, no
// node is added for it.
void create_integer(node_builder& builder, pugi::xml_node element)
{
    if (has_child(element, "Value")) {
        builder.add_node<value_integer>(element);
    } else if (has_child(element, "pValue")) {
        builder.add_node<pvalue_integer>(element);
    }
}

void create_register(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<register_integer>(element);
    builder.add_embedded_swissknives(element);
}

// The formula is not evaluated. The node takes its number from a Value child like a plain Integer,
// and reads as 0 when there is none.
void create_swissknife(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<value_integer>(element);
}

// A Float without a Value child adds no node, so a later lookup of its name does not find one from
// here.
void create_float(node_builder& builder, pugi::xml_node element)
{
    if (has_child(element, "Value")) {
        builder.add_node<value_float>(element);
    }
}

void create_boolean(node_builder& builder, pugi::xml_node element)
{
    if (has_child(element, "Value")) {
        builder.add_node<value_boolean>(element);
    }
}

// For the kinds that are created whatever children the element has. Each instantiation has the
// signature a table row expects, so it can stand beside the hand-written functions.
template <typename T>
void create_always(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<T>(element);
}

// Maps an element name to the function that decides which class, if any, is built. IntReg and
// Register share one function and therefore behave the same.
constexpr node_factory_row test_rows[] = {
    {"Integer", create_integer},
    {"IntReg", create_register},
    {"Register", create_register},
    {"IntSwissKnife", create_swissknife},
    {"Float", create_float},
    {"Boolean", create_boolean},
    {"Command", create_always<command_node>},
    {"String", create_always<string_node>},
    {"Category", create_always<category_node>},
    {"Enumeration", create_always<enumeration_node>},
    {"Port", create_always<port_node>},
};

} // namespace

std::vector<std::string>& node_trace()
{
    // The list lives as long as the program and is shared by the nodes of all documents. Entries
    // pile up across tests until a test clears it through the returned reference.
    static std::vector<std::string> entries;
    return entries;
}

node_factory test_node_factory()
{
    return test_rows;
}

std::unique_ptr<genicam_doc> load_test_document(std::string_view xml, std::uint16_t options)
{
    // std::as_bytes only views the characters as bytes and copies nothing, so xml has to stay
    // valid at least during the parse.
    return genicam_doc::parse(std::as_bytes(std::span(xml.data(), xml.size())), options, test_node_factory());
}

// value_integer

value_integer::value_integer(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , value_(parse_int64(get_element_text(element, "Value")).value_or(0))
    , valid_values_(parse_int64_list(get_element_text(element, "ValidValueSet")))
{
    // Sorted once here, so get_valid_value_set can filter in one pass and still answer in
    // ascending order: 5, 1, 3 is kept as 1, 3, 5.
    std::sort(valid_values_.begin(), valid_values_.end());
}

void value_integer::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // Each operand ends up empty, as a link to a node or as a literal. read_limit tells these
    // three cases apart when a limit is asked for.
    min_ = resolve_link_or_value(services, element, "Min", "pMin");
    max_ = resolve_link_or_value(services, element, "Max", "pMax");
    inc_ = resolve_link_or_value(services, element, "Inc", "pInc");
    selected_.resolve(*this, services, element);
    // Polling is opt-in: without a PollingTime the node is not registered here.
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
}

void value_integer::invalidate_cache()
{
    trace_invalidate(*this);
    node_base_impl_value::invalidate_cache();
}

// A poll leaves value_ as it is. It is counted for the test and then reported as a change.
void value_integer::on_polled()
{
    ++polled_count;
    value_changed(false);
}

// Access is checked before the range, so a node that may not be written reports the access error
// even for a value outside its limits. value_ is touched only after both checks pass, and
// value_changed runs last so that whoever reacts to it reads the new value.
std::error_code value_integer::set_val(std::int64_t value, std::uint32_t flags)
{
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    if (const error_value check = check_int_value(*this, value, flags); check != errors::success) {
        log_parser_warning("{}. Failed range check for parameter value={}. Err: {}.", describe(), value,
                           error_message_view(check));
        return make_error_code(check);
    }
    value_ = value;
    value_changed(false);
    return {};
}

expected<std::int64_t> value_integer::get_val(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    return value_;
}

// Turns an operand into a number: the fallback when the element gave none, the current value of
// the linked node, or the literal. A floating literal is rounded to the nearest integer with
// halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
expected<std::int64_t> value_integer::read_limit(const std::optional<link_or_value>& operand, std::int64_t fallback,
                                                 std::uint32_t flags)
{
    if (!operand) {
        return fallback;
    }
    // The link is evaluated on each call with the caller's flags, so the limit follows the linked
    // node and a failure to read that node becomes the result.
    if (operand->first != nullptr) {
        return get_eval_val<std::int64_t>(*operand->first, flags);
    }
    return operand->second.is_integer ? operand->second.integer()
                                      : static_cast<std::int64_t>(std::llround(operand->second.floating()));
}

expected<std::int64_t> value_integer::get_min(std::uint32_t flags)
{
    // The smallest representable integer stands for "no lower limit", so a node without Min or
    // pMin still answers with a usable number.
    return read_limit(min_, INT64_MIN, flags);
}

expected<std::int64_t> value_integer::get_max(std::uint32_t flags)
{
    return read_limit(max_, INT64_MAX, flags);
}

expected<std::int64_t> value_integer::get_inc(std::uint32_t flags)
{
    return read_limit(inc_, 1, flags);
}

// Returns the listed values that the current limits allow. With 1, 3, 5, 9 and limits 2 to 5 the
// result is 3, 5. A node without a list answers not_implemented, while a list whose values all
// fall outside the limits gives an empty vector.
expected<std::vector<std::int64_t>> value_integer::get_valid_value_set(std::uint32_t flags)
{
    if (valid_values_.empty()) {
        return fail(errors::not_implemented);
    }
    auto min = get_min(flags);
    auto max = get_max(flags);
    // When both limits fail, the error of the minimum is the one reported.
    if (!min || !max) {
        return std::unexpected(!min ? min.error() : max.error());
    }
    std::vector<std::int64_t> kept;
    std::copy_if(valid_values_.begin(), valid_values_.end(), std::back_inserter(kept),
                 [&](std::int64_t value) { return *min <= value && value <= *max; });
    return kept;
}

// pvalue_integer

void pvalue_integer::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // target_ may stay null. That is not an error at this point; the getters and set_val turn it
    // into invalid_document when they are used.
    target_ = resolve_optional_node("pValue");
    link_dependent(target_);
    selected_.resolve(*this, services, element);
}

// Reports the target as the node this value comes from. A missing target has to be skipped, since
// get_eval is called through the pointer.
void pvalue_integer::collect_value_links(node_set& targets)
{
    if (target_ != nullptr) {
        targets.insert(target_->get_eval(), node_set::path::value);
    }
}

// Only the trace entry is written, as this class stores no number of its own that could go stale.
void pvalue_integer::invalidate_cache()
{
    trace_invalidate(*this);
}

// The checks run in the order access, target, range, and only then is the value passed on. Nothing
// is stored here and value_changed is not called by this method; the write itself belongs to the
// target.
std::error_code pvalue_integer::set_val(std::int64_t value, std::uint32_t flags)
{
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    if (target_ == nullptr) {
        return make_error_code(errors::invalid_document);
    }
    if (const error_value check = check_int_value(*this, value, flags); check != errors::success) {
        return make_error_code(check);
    }
    return set_eval_val(*target_, value, flags);
}

expected<std::int64_t> pvalue_integer::get_val(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    if (target_ == nullptr) {
        return fail(errors::invalid_document);
    }
    // Reading always goes through the target, so this node has no copy that could differ from it.
    return get_eval_val<std::int64_t>(*target_, flags);
}

expected<std::int64_t> pvalue_integer::get_min(std::uint32_t flags)
{
    // The limits are those of the target, converted to integers; Min or Max children of this
    // element are not consulted. Without a target, the error from fail converts to the expected
    // type of the other branch.
    return target_ == nullptr ? fail(errors::invalid_document) : get_min_as<std::int64_t>(*target_, flags);
}

expected<std::int64_t> pvalue_integer::get_max(std::uint32_t flags)
{
    return target_ == nullptr ? fail(errors::invalid_document) : get_max_as<std::int64_t>(*target_, flags);
}

expected<std::int64_t> pvalue_integer::get_inc(std::uint32_t flags)
{
    return target_ == nullptr ? fail(errors::invalid_document) : get_inc_as<std::int64_t>(*target_, flags);
}

bool pvalue_integer::has_valid_value_set() const
{
    return has_linked_valid_value_set(*this, target_);
}

expected<std::vector<std::int64_t>> pvalue_integer::get_valid_value_set(std::uint32_t flags)
{
    return get_linked_valid_value_set(static_cast<IInteger&>(*this), target_, flags);
}

// register_integer

register_integer::register_integer(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , device_(parse_int64(get_element_text(element, "TestValue")))
{
    // The access mode comes from the element itself, unlike pvalue_integer, which points to its
    // target for it.
    set_actual_access_mode(get_element_AccessMode(element));
}

void register_integer::do_resolve_references(document_services&, pugi::xml_node element)
{
    if (auto interval = get_element_PollingTime(element)) {
        register_polling(*interval);
    }
}

void register_integer::invalidate_cache()
{
    trace_invalidate(*this);
    node_base_impl_value::invalidate_cache();
}

void register_integer::on_polled()
{
    ++polled_count;
    value_changed(false);
}

// Writes through to the device value and the cache in one step. Without a device value nothing is
// changed, the cache stays as it was and no change is reported.
std::error_code register_integer::set_val(std::int64_t value, std::uint32_t flags)
{
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    {
        // The inner scope releases the mutex before value_changed is called. The mutex is not
        // recursive, so a reaction that came back to get_val or reset_value_cache on the same
        // thread would otherwise block on it.
        const std::scoped_lock lock(value_mutex_);
        if (!device_) {
            return make_error_code(errors::port_not_bound);
        }
        device_ = value;
        // The written value also fills the cache, so a read that follows is answered without
        // raising device_reads, provided the cache was not reset in between.
        cache_ = value;
    }
    value_changed(true);
    return {};
}

// Serves the cache first and goes to the device only when it is empty. With a TestValue of 5 the
// first call returns 5 and sets device_reads to 1. After set_device_value(9) it still returns 5,
// until reset_value_cache empties the cache; the next call then returns 9 and device_reads is 2.
expected<std::int64_t> register_integer::get_val(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    const std::scoped_lock lock(value_mutex_);
    if (cache_) {
        return *cache_;
    }
    // An unbound register fails before the counter is raised and leaves the cache empty, so failed
    // attempts are not counted as device reads.
    if (!device_) {
        return fail(errors::port_not_bound);
    }
    ++device_reads;
    cache_ = device_;
    return *cache_;
}

expected<std::vector<std::int64_t>> register_integer::get_valid_value_set(std::uint32_t)
{
    return fail(errors::not_implemented);
}

// value_float

value_float::value_float(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , value_(parse_double(get_element_text(element, "Value")).value_or(0.0))
    , min_(parse_double(get_element_text(element, "Min")))
    , max_(parse_double(get_element_text(element, "Max")))
{
}

void value_float::invalidate_cache()
{
    trace_invalidate(*this);
    node_base_impl_value::invalidate_cache();
}

// Follows the same order as the integer: access, range, store, report. A rejected value leaves
// value_ unchanged and causes no notification.
std::error_code value_float::set_val(double value, std::uint32_t flags)
{
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    if (const error_value check = check_float_value(*this, flags, value); check != errors::success) {
        return make_error_code(check);
    }
    value_ = value;
    value_changed(false);
    return {};
}

expected<double> value_float::get_val(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    return value_;
}

expected<double> value_float::get_min(std::uint32_t)
{
    // A missing Min is an error here, whereas value_integer falls back to the widest range. Code
    // that checks a float has to accept not_implemented as "no limit given".
    return min_ ? expected<double>(*min_) : fail(errors::not_implemented);
}

expected<double> value_float::get_max(std::uint32_t)
{
    return max_ ? expected<double>(*max_) : fail(errors::not_implemented);
}

expected<std::vector<double>> value_float::get_valid_value_set(std::uint32_t)
{
    return fail(errors::not_implemented);
}

// value_boolean

value_boolean::value_boolean(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , value_(parse_bool(get_element_text(element, "Value")).value_or(false))
{
}

void value_boolean::invalidate_cache()
{
    trace_invalidate(*this);
    node_base_impl_value::invalidate_cache();
}

// Both values of a bool are acceptable, so the access check is the only one needed.
std::error_code value_boolean::set_val(bool value, std::uint32_t flags)
{
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    value_ = value;
    value_changed(false);
    return {};
}

expected<bool> value_boolean::get_val(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    return value_;
}

// category_node

void category_node::do_resolve_references(document_services&, pugi::xml_node element)
{
    // Features are kept in the order of the pFeature elements. Links that resolve to no node are
    // dropped, so features_ holds no null pointers and the other methods can dereference its items
    // unchecked.
    for (const pugi::xml_node feature : element.children("pFeature")) {
        if (INode* node = resolve_node_contents(feature)) {
            features_.push_back(node);
        }
    }
}

void category_node::collect_value_links(node_set& targets)
{
    for (INode* feature : features_) {
        targets.insert(feature->get_eval(), node_set::path::value);
    }
}

// Flattens the tree below this category to its non-category nodes. If the root lists A, Sub, B and
// Sub lists C, A and the root again, the result is A, C, B: the second A and the way back to the
// root are both skipped as seen.
std::vector<INode*> category_node::get_all_features() const
{
    std::vector<INode*> result;
    // Starting with this category in the set keeps a cycle that leads back to it from entering it
    // a second time.
    std::unordered_set<const INode*> seen{this};
    // Depth first with an explicit stack; a category seen before is not entered again.
    std::vector<std::pair<const category_node*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        // These are references into the top of the stack. The emplace_back below may reallocate
        // and invalidate them, which is why next is advanced before that and neither is used
        // afterwards.
        auto& [category, next] = stack.back();
        // All children of this category are done, so the walk returns to its parent, which resumes
        // at its own saved position.
        if (next == category->features_.size()) {
            stack.pop_back();
            continue;
        }
        INode* feature = category->features_[next++];
        // The set covers plain nodes as well as categories, so a feature listed in several
        // categories appears once, at the place where it was first met.
        if (!seen.insert(feature).second) {
            continue;
        }
        if (feature->get_interface_kind() == interface_kind::ICategory) {
            // The cast relies on each ICategory node of the document being a category_node, as the
            // factory table provides; a null result would be dereferenced on the next round.
            stack.emplace_back(dynamic_cast<const category_node*>(feature), 0);
        } else {
            result.push_back(feature);
        }
    }
    return result;
}

// enum_entry_node and enumeration_node

enum_entry_node::enum_entry_node(document_services& services, pugi::xml_node element, std::uint32_t index)
    : node_base_impl_dependent_cache(services, element)
    , value_(parse_int64(get_element_text(element, "Value")).value_or(0))
    , index_(index)
{
}

enumeration_node::enumeration_node(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    std::pmr::memory_resource* arena = services.get_memory_resource();
    std::uint32_t index = 0;
    for (const pugi::xml_node child : element.children("EnumEntry")) {
        // Entries are placed in the document's arena instead of on the heap, so they must not be
        // deleted. The destructor of this class ends their lifetime.
        void* storage = arena->allocate(sizeof(enum_entry_node), alignof(enum_entry_node));
        entries_.push_back(::new (storage) enum_entry_node(services, child, index++));
    }
    // The lookup needs the finished entry list, so it comes after the loop. An absent Value, or
    // one that no entry has, leaves the selection null.
    const auto value = parse_int64(get_element_text(element, "Value"));
    selected_ = value ? get_entry_by_value(*value) : nullptr;
}

enumeration_node::~enumeration_node()
{
    // The storage belongs to the arena, so only the destructor is run and no memory is freed.
    // Calling it through IEval relies on that destructor being virtual to reach the whole entry.
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->~IEval();
    }
}

void enumeration_node::do_resolve_references(document_services&, pugi::xml_node)
{
    // The enumeration creates its entries itself and not through the builder, so it also has to
    // resolve them before linking each one.
    for (IEnumEntry* entry : entries_) {
        entry->get_eval()->resolve();
        link_dependent(entry);
    }
}

// A null entry is refused before the access check, so it gives no_enum_entry even on a node that
// may not be written. The pointer is stored as passed in and is expected to be one of entries_.
std::error_code enumeration_node::set_val(IEnumEntry* entry, std::uint32_t flags)
{
    if (entry == nullptr) {
        return make_error_code(errors::no_enum_entry);
    }
    if (auto failure = check_access(true, flags)) {
        return failure;
    }
    selected_ = entry;
    value_changed(false);
    return {};
}

expected<IEnumEntry*> enumeration_node::get_selected_entry(std::uint32_t flags)
{
    if (auto failure = check_access(false, flags)) {
        return std::unexpected(failure);
    }
    // Null is a successful result here and means that nothing is selected; callers have to test
    // the pointer as well as the expected.
    return selected_;
}

expected<std::int64_t> enumeration_node::get_int_value(std::uint32_t flags)
{
    // Two failures are kept apart: an access error is handed on unchanged, while a readable
    // enumeration without a selection becomes no_enum_entry.
    auto entry = get_selected_entry(flags);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return *entry == nullptr ? fail(errors::no_enum_entry) : expected<std::int64_t>((*entry)->get_value());
}

IEnumEntry* enumeration_node::get_entry_by_name(std::string_view entry_name) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](IEnumEntry* entry) { return entry->get_name() == entry_name; });
    return found == entries_.end() ? nullptr : *found;
}

// When several entries carry the same value, the first in document order is found.
IEnumEntry* enumeration_node::get_entry_by_value(std::int64_t value) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](IEnumEntry* entry) { return entry->get_value() == value; });
    return found == entries_.end() ? nullptr : *found;
}

// Picks the entry with the smallest distance to value. For entries 0, 10, 20 and a value of 12 the
// distances are 12, 2, 8 and the entry 10 is returned. The result is null only when there are no
// entries.
IEnumEntry* enumeration_node::get_entry_nearest(double value) const
{
    IEnumEntry* nearest = nullptr;
    double best = 0.0;
    for (IEnumEntry* entry : entries_) {
        const double distance = std::fabs(static_cast<double>(entry->get_value()) - value);
        // The null test lets the first entry set the initial best. The strict comparison keeps the
        // earlier entry on a tie, so 5 between 0 and 10 gives 0.
        if (nearest == nullptr || distance < best) {
            nearest = entry;
            best = distance;
        }
    }
    return nearest;
}

// port_node

expected<std::size_t> port_node::read(std::uint64_t, std::span<std::byte>, std::uint32_t)
{
    return fail(errors::not_implemented);
}

std::error_code port_node::write(std::uint64_t, std::span<const std::byte>, std::uint32_t)
{
    return make_error_code(errors::not_implemented);
}

std::error_code port_node::bind(std::span<std::byte>, bind_flags)
{
    return make_error_code(errors::not_implemented);
}

std::error_code port_node::bind_readonly(std::span<const std::byte> memory, bind_flags flags)
{
    // The bytes are copied, so a test can compare them after the bound memory has changed or gone.
    // A second binding replaces the first.
    bound_bytes.assign(memory.begin(), memory.end());
    last_bind_flags = flags;
    return {};
}

std::error_code port_node::bind(IDevicePort*, bind_flags)
{
    return make_error_code(errors::not_implemented);
}

std::error_code port_node::unbind(bind_flags)
{
    // Emptying the copy is what makes is_bound false again. The flags passed here are ignored and
    // last_bind_flags keeps the value from the binding.
    bound_bytes.clear();
    return {};
}

expected<std::uint64_t> port_node::get_chunk_id(std::uint32_t)
{
    return fail(errors::not_implemented);
}

} // namespace genicam_test
