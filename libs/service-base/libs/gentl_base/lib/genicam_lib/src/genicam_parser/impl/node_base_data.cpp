// Construction of the common node part from its element, common link
// resolution, the access check and the invalidation of the event closure.
#include "genicam_parser/impl/node_base_data.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/evaluation_memo.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

#include <algorithm>
#include <memory_resource>
#include <unordered_set>

namespace GenICam::impl {

namespace {

constexpr std::uint8_t access_mask = 0x0F;
constexpr std::uint8_t access_code_ro = 1;
constexpr std::uint8_t access_code_wo = 2;
constexpr std::uint8_t access_code_rw = 3;

constexpr std::uint8_t namespace_bit = 0x01;
constexpr unsigned merge_priority_shift = 1;
constexpr std::uint8_t merge_priority_mask = 0x06;
constexpr std::uint8_t streamable_bit = 0x08;
constexpr std::uint8_t deprecated_bit = 0x10;
constexpr unsigned expose_static_shift = 5;
constexpr std::uint8_t expose_static_mask = 0x60;

std::uint8_t access_code(Access_t mode)
{
    switch (mode) {
    case Access_t::RO:
        return access_code_ro;
    case Access_t::WO:
        return access_code_wo;
    case Access_t::RW:
        return access_code_rw;
    }
    return 0;
}

std::string_view access_text(Access_t mode)
{
    switch (mode) {
    case Access_t::RO:
        return "RO";
    case Access_t::WO:
        return "WO";
    case Access_t::RW:
        return "RW";
    }
    return {};
}

std::optional<Access_t> access_from_code(std::uint8_t code)
{
    switch (code) {
    case access_code_ro:
        return Access_t::RO;
    case access_code_wo:
        return Access_t::WO;
    case access_code_rw:
        return Access_t::RW;
    default:
        return std::nullopt;
    }
}

std::span<const extension_entry> read_extensions(document_services& services, const pugi::xml_node& element)
{
    const pugi::xml_node extension = find_child(element, "Extension");
    if (!extension) {
        return {};
    }
    const std::size_t count = count_children(extension);
    if (count == 0) {
        return {};
    }
    std::pmr::polymorphic_allocator<extension_entry> allocator(services.get_memory_resource());
    extension_entry* entries = allocator.allocate(count);
    std::size_t filled = 0;
    for (const pugi::xml_node child : extension.children()) {
        if (child.type() == pugi::node_element) {
            entries[filled++] = extension_entry{child.name(), child.child_value()};
        }
    }
    return {entries, filled};
}

} // namespace

node_base_data::node_base_data(document_services& services, pugi::xml_node element)
    : name_(element.attribute("Name").value())
    , element_(element)
    , services_(&services)
    , node_id_(services.next_node_id++)
{
    const std::string_view imposed = get_element_text(element, "ImposedAccessMode");
    if (!imposed.empty()) {
        if (auto mode = parse_Access_t(imposed)) {
            access_and_visibility_ = access_code(*mode);
        } else {
            log_parser_error("{}. Failed to parse 'ImposedAccessMode' node contents: '{}'.", describe(), imposed);
        }
    }
    extensions_ = read_extensions(services, element);

    const std::string_view streamable_text = get_element_text(element, "Streamable");
    if (!streamable_text.empty()) {
        if (auto streamable_value = parse_YesNo_t(streamable_text)) {
            if (*streamable_value == YesNo_t::Yes) {
                attribute_bits_ |= streamable_bit;
            }
        } else {
            log_parser_error("{}. Failed to parse 'Streamable' xml node contents '{}'.", describe(), streamable_text);
        }
    }
    const std::string_view visibility_text = get_element_text(element, "Visibility");
    if (!visibility_text.empty()) {
        if (auto visibility_value = parse_Visibility(visibility_text)) {
            access_and_visibility_ |= static_cast<std::uint8_t>(static_cast<unsigned>(*visibility_value) << 4);
        } else {
            log_parser_error("{}. Failed to parse 'Visibility' xml node contents '{}'.", describe(), visibility_text);
        }
    }
    if (get_attribute_text(element, "NameSpace") == "Standard") {
        attribute_bits_ |= namespace_bit;
    }
    const auto priority = parse_MergePriority(get_attribute_text(element, "MergePriority"))
                              .value_or(MergePriority_t::Normal);
    attribute_bits_ |= static_cast<std::uint8_t>(static_cast<unsigned>(priority) << merge_priority_shift);
    if (get_element_text(element, "IsDeprecated") == "Yes") {
        attribute_bits_ |= deprecated_bit;
    }
    const std::string_view expose = get_attribute_text(element, "ExposeStatic");
    const unsigned expose_state = expose == "Yes" ? 2U : expose == "No" ? 1U : 0U;
    attribute_bits_ |= static_cast<std::uint8_t>(expose_state << expose_static_shift);
}

void node_base_data::resolve_state_links(const pugi::xml_node& source)
{
    INode* self = get_inode();
    INode* node_base_data::*const state_links[] = {&node_base_data::is_implemented_,
                                                   &node_base_data::is_available_, &node_base_data::is_locked_};
    const char* const state_names[] = {"pIsImplemented", "pIsAvailable", "pIsLocked"};
    for (std::size_t index = 0; index < std::size(state_links); ++index) {
        if (this->*state_links[index] != nullptr) {
            continue;
        }
        INode* target = resolve_xml_node_element_target(*services_, source, state_names[index]);
        if (target != nullptr) {
            this->*state_links[index] = target;
            target->get_eval()->add_dependent(*self);
        }
    }
}

void node_base_data::inherit_state_links(const pugi::xml_node& source)
{
    resolve_state_links(source);
}

namespace {

bool target_is(const expected<bool>& reading, error_value state)
{
    return !reading && reading.error() == make_error_code(state);
}

} // namespace

bool fails_closed(const expected<bool>& reading)
{
    return target_is(reading, errors::invalid_document);
}

bool state_or(const expected<bool>& reading, bool fallback, bool restrictive)
{
    if (reading) {
        return *reading;
    }
    return fails_closed(reading) ? restrictive : fallback;
}

// Whichever link it is, a link target that is not implemented makes the node
// not implemented, and one that is not available makes it not available:
// the node's state passes the target's on (an application hides a
// not-implemented feature for good, so a merely unavailable one must not
// turn into it). Each link is evaluated once.
node_state node_base_data::link_states(std::uint32_t flags) const
{
    const expected<bool> implemented = read_state_link(is_implemented_, flags, true);
    const expected<bool> available = read_state_link(is_available_, flags, true);
    const expected<bool> locked = read_state_link(is_locked_, flags, false);
    const auto any_target_is = [&](error_value state) {
        return target_is(implemented, state) || target_is(available, state) || target_is(locked, state);
    };
    node_state state{implemented, available, locked};
    if (any_target_is(errors::node_not_implemented) || (implemented && !*implemented)) {
        state.implemented = false;
    } else if (target_is(implemented, errors::node_not_available)) {
        state.implemented = true;
    }
    if (any_target_is(errors::node_not_implemented) || any_target_is(errors::node_not_available) ||
        (available && !*available)) {
        state.available = false;
    }
    if (target_is(locked, errors::node_not_implemented) || target_is(locked, errors::node_not_available)) {
        state.locked = false;
    }
    // A chain too deep to read says nothing the node may be used on: it
    // counts as not available (a lock as locked, see check_access), the
    // error kept for the caller to see.
    if (fails_closed(implemented) || fails_closed(available)) {
        if (state.available.value_or(true)) {
            state.available = std::unexpected(make_error_code(errors::invalid_document));
        }
    }
    return state;
}

namespace {

/// What a value source's state passes on.
enum class source_state : std::int64_t { not_implemented, not_available, usable, failed_closed };

source_state summary_of(const node_state& state)
{
    if (!state.implemented.value_or(true)) {
        return source_state::not_implemented;
    }
    if (fails_closed(state.implemented) || fails_closed(state.available)) {
        return source_state::failed_closed;
    }
    return state.available.value_or(true) ? source_state::usable : source_state::not_available;
}

// What the value sources of the state query open on this thread passed on,
// by node and flags. Apart from the memo of values: a value read of one
// state link that came back to its own node is cut there, and a value
// remembered from it must not answer the node's next link.
thread_local evaluation_memo source_states;
thread_local std::size_t open_state_queries = 0;

/// One state query with everything it asks; the outermost forgets what its
/// sources passed on, since values may change before the next one.
class state_query_scope {
public:
    state_query_scope() { ++open_state_queries; }
    ~state_query_scope()
    {
        if (--open_state_queries == 0) {
            source_states.clear();
        }
    }
    state_query_scope(const state_query_scope&) = delete;
    state_query_scope& operator=(const state_query_scope&) = delete;
};

/// Passes the state of each value source on to the node's own. A source
/// that several paths of one query reach (formula graphs share nodes) is
/// asked once: its answer is remembered for the rest of the query, except
/// a failure of the guard, which depends on the path.
class source_state_merge final : public value_source_visitor {
public:
    source_state_merge(node_state& state, std::uint32_t flags)
        : state_(state)
        , flags_(flags)
    {
    }

    bool visit(INode& source) override
    {
        if (const auto* known = source_states.find(source, flags_, evaluated_query::state)) {
            return pass_on(known->has_value() ? static_cast<source_state>((*known)->integer())
                                              : source_state::failed_closed);
        }
        const evaluation_guard guard(source, evaluation_guard::access::state);
        if (!guard.entered()) {
            // Too deep, a cycle or the budget spent: no further source is asked.
            pass_on(source_state::failed_closed);
            return false;
        }
        const source_state theirs = summary_of(static_cast<const node_base_data*>(source.get_eval())->state(flags_));
        if (theirs != source_state::failed_closed) {
            source_states.store(source, flags_, evaluated_query::state,
                                math_parser::tValue::from_integer(static_cast<std::int64_t>(theirs)));
        }
        return pass_on(theirs);
    }

private:
    /// False when nothing further can change the node's state.
    bool pass_on(source_state theirs)
    {
        switch (theirs) {
        case source_state::not_implemented:
            state_.implemented = false;
            state_.available = false;
            return false;
        case source_state::not_available:
            if (state_.available.value_or(true)) {
                state_.available = false;
            }
            return true;
        case source_state::failed_closed:
            if (state_.available.value_or(true)) {
                state_.available = std::unexpected(make_error_code(errors::invalid_document));
            }
            return true;
        case source_state::usable:
            return true;
        }
        return true;
    }

    node_state& state_;
    std::uint32_t flags_;
};

} // namespace

node_state node_base_data::link_and_source_states(std::uint32_t flags) const
{
    const state_query_scope query;
    node_state state = link_states(flags);
    if (!state.implemented.value_or(true)) {
        return state;
    }
    source_state_merge merge(state, flags);
    visit_value_sources(flags, merge);
    return state;
}

std::error_code node_base_data::check_sources_for_write(std::uint32_t flags) const
{
    const state_query_scope query;
    node_state sources{true, true, false};
    source_state_merge merge(sources, flags);
    visit_value_sources(flags, merge);
    if (!sources.implemented.value_or(true)) {
        return make_error_code(errors::node_not_implemented);
    }
    if (fails_closed(sources.available)) {
        return make_error_code(errors::invalid_document);
    }
    return sources.available.value_or(true) ? std::error_code{} : make_error_code(errors::node_not_available);
}

void node_base_data::visit_value_sources(std::uint32_t, value_source_visitor& visitor) const
{
    if (INode* source = get_access_mode_source()) {
        visitor.visit(*source);
    }
}

void node_base_data::resolve()
{
    resolve_state_links(element_);
    for (const pugi::xml_node invalidator : find_children(element_, "pInvalidator")) {
        if (INode* target = resolve_node_contents(invalidator)) {
            target->get_eval()->add_invalidated_node(*get_inode());
        }
    }
    if (auto id = event_id()) {
        services_->add_event_node(*id, this);
    }
    block_polling_ = resolve_optional_node("pBlockPolling");
    do_resolve_references(*services_, element_);
}

void node_base_data::invalidate_affected()
{
    forget_evaluated();
    const auto affected_list = services_->invalidation_list(this, invalidation_list_kind::affected);
    for (IEval* node : affected_list) {
        node->invalidate_cache();
    }
    for (IEval* node : affected_list) {
        node->notify_changed();
    }
}

void node_base_data::build_affected_list()
{
    (void)services_->invalidation_list(this, invalidation_list_kind::affected);
}

void node_base_data::notify_changed()
{
    if (callback_) {
        // A copy, so that a callback may replace itself while it runs.
        const node_callback callback = callback_;
        callback(*get_inode());
    }
    services_->notify_node_changed(this);
}

void node_base_data::add_invalidated_node(INode& node)
{
    invalidated_nodes_.insert(node.get_eval());
}

void node_base_data::add_selecting_node(INode& node)
{
    selecting_nodes_.push_back(&node);
}

std::span<IEval* const> node_base_data::get_invalidated_nodes() const
{
    return invalidated_nodes_.items();
}

void node_base_data::collect_affected_targets(node_set& targets)
{
    for (IEval* node : invalidated_nodes_.items()) {
        targets.insert(node, node_set::path::value);
    }
    collect_value_links(targets);
}

std::string_view node_base_data::child_text(const char* child_name) const
{
    return get_element_text(element_, child_name);
}

std::optional<std::uint64_t> node_base_data::event_id() const
{
    return parse_hex_uint64(child_text("EventID"));
}

NameSpace_t node_base_data::name_space() const
{
    return (attribute_bits_ & namespace_bit) != 0 ? NameSpace_t::Standard : NameSpace_t::Custom;
}

MergePriority_t node_base_data::merge_priority() const
{
    return static_cast<MergePriority_t>((attribute_bits_ & merge_priority_mask) >> merge_priority_shift);
}

std::optional<bool> node_base_data::expose_static() const
{
    switch ((attribute_bits_ & expose_static_mask) >> expose_static_shift) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return std::nullopt;
    }
}

bool node_base_data::deprecated() const
{
    return (attribute_bits_ & deprecated_bit) != 0;
}

bool node_base_data::streamable() const
{
    return (attribute_bits_ & streamable_bit) != 0;
}

Visibility_t node_base_data::visibility() const
{
    return static_cast<Visibility_t>(access_and_visibility_ >> 4);
}

Access_t node_base_data::access_mode() const
{
    if (auto own = access_from_code(access_and_visibility_ & access_mask)) {
        return *own;
    }
    // Follow the value sources (pValue of pValue ...); a cyclic or absurdly
    // deep chain in a hostile document ends at the default.
    INode* source = get_access_mode_source();
    for (std::size_t step = 0; source != nullptr && step < evaluation_guard::max_depth; ++step) {
        auto* data = static_cast<node_base_data*>(source->get_eval());
        if (auto own = access_from_code(data->access_and_visibility_ & access_mask)) {
            return *own;
        }
        source = data->get_access_mode_source();
    }
    return Access_t::RW;
}

expected<bool> node_base_data::evaluate_state_link(INode* link, std::uint32_t flags, bool fallback) const
{
    auto value = read_state_link(link, flags, fallback);
    if (target_is(value, errors::node_not_implemented) || target_is(value, errors::node_not_available)) {
        return false;
    }
    return value;
}

expected<bool> node_base_data::read_state_link(INode* link, std::uint32_t flags, bool fallback) const
{
    const access_scope access;
    if (link == nullptr) {
        return fallback;
    }
    // A link back into a read or a state query that is still open (the
    // StructReg enable bit that is its own pIsAvailable) would be a cycle:
    // the node counts as unrestricted by that link. A loop through the state
    // links of other nodes tells nothing the node may be used on: it fails
    // closed.
    const state_scope scope(static_cast<const IEval*>(this), name_);
    if (scope.reentered() && !scope.loop_of_links().empty()) {
        if (!state_loop_reported_.exchange(true, std::memory_order_relaxed)) {
            log_parser_error("{}. Its state links form a loop: {}; it is not available.", describe(),
                             scope.loop_of_links());
        }
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    if (scope.reentered() || is_being_read(*link)) {
        return fallback;
    }
    auto value = get_eval_val<bool>(*link, flags);
    if (scope.in_loop()) {
        // Values read inside the loop hold on its path only.
        forget_evaluated();
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    if (scope.came_back()) {
        // What the cut cycle read holds on its path only: a later link of
        // the same access (this node asked for as another node's source)
        // must not take it from the memo and miss the cycle.
        forget_evaluated();
        return fallback;
    }
    return value;
}

std::error_code node_base_data::check_access(bool is_write, std::uint32_t flags) const
{
    if ((flags & access_flags::skip_access_check) != 0) {
        return {};
    }
    // Evaluation errors of the state links are ignored: a link that cannot be
    // read does not block the access, unless its chain nests too deep to
    // read at all, which fails closed (not available, locked). A lock whose
    // target is not implemented or not available has made the node so
    // already.
    const node_state current = access_state(flags);
    if (current.implemented && !*current.implemented) {
        return make_error_code(errors::node_not_implemented);
    }
    if (!state_or(current.implemented, true, false) || !state_or(current.available, true, false)) {
        return make_error_code(errors::node_not_available);
    }
    const Access_t mode = access_mode();
    if (!is_write) {
        return mode == Access_t::WO ? make_error_code(errors::access_denied) : std::error_code{};
    }
    if (auto refused = check_sources_for_write(flags)) {
        return refused;
    }
    // A lock refuses every write, RW included, unless the caller overrides
    // it; otherwise features locked during acquisition could be changed.
    if ((flags & access_flags::ignore_locked) == 0) {
        if (state_or(current.locked, false, true)) {
            return make_error_code(errors::node_locked);
        }
    }
    return mode == Access_t::RO ? make_error_code(errors::access_denied) : std::error_code{};
}

void node_base_data::set_actual_access_mode(Access_t mode)
{
    const std::uint8_t stored = access_and_visibility_ & access_mask;
    if (stored == 0) {
        access_and_visibility_ |= access_code(mode);
        return;
    }
    if (stored != access_code(mode)) {
        log_parser_error("{}. Tried to change access mode from ImposedAccessMode of '{}' to '{}'.", describe(),
                         access_text(access_from_code(stored).value_or(Access_t::RW)), access_text(mode));
    }
}

INode* node_base_data::resolve_node_contents(const pugi::xml_node& link_element) const
{
    const std::string_view text = link_element.child_value();
    if (text.empty()) {
        return nullptr;
    }
    INode* target = services_->find_node(text);
    if (target == nullptr) {
        log_parser_error("{}. Failed to resolve xml_node '{}' contents '{}' due no node with that name.", describe(),
                         link_element.name(), text);
    }
    return target;
}

INode* node_base_data::resolve_optional_node(const char* child_name) const
{
    const std::string_view text = child_text(child_name);
    if (text.empty()) {
        return nullptr;
    }
    INode* target = services_->find_node(text);
    if (target == nullptr) {
        log_parser_error("{}. Failed to resolve '{}' xml node contents '{}'.", describe(), child_name, text);
    }
    return target;
}

void node_base_data::link_dependent(INode* target)
{
    if (target != nullptr) {
        target->get_eval()->add_dependent(*get_inode());
    }
}

void node_base_data::set_callback(node_callback callback)
{
    callback_ = std::move(callback);
}

std::vector<INode*> node_base_data::collect_linked_nodes()
{
    std::vector<IEval*> visited{this};
    std::unordered_set<IEval*> seen{this};
    std::vector<IEval*> frontier{this};
    while (!frontier.empty()) {
        std::vector<IEval*> next;
        for (IEval* node : frontier) {
            for (const auto list : {node->get_dependents(), node->get_invalidated_nodes()}) {
                for (IEval* linked : list) {
                    if (seen.insert(linked).second) {
                        visited.push_back(linked);
                        next.push_back(linked);
                    }
                }
            }
        }
        frontier = std::move(next);
    }
    std::vector<INode*> result;
    result.reserve(visited.size() - 1);
    for (auto it = visited.begin() + 1; it != visited.end(); ++it) {
        result.push_back((*it)->get_inode());
    }
    return result;
}

} // namespace GenICam::impl
