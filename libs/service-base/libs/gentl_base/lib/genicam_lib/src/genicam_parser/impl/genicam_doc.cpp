// Parsing, node building, three-pass resolution, event delivery and polling
// of a GenICam document.
#include "genicam_parser/impl/genicam_doc.h"

#include "genicam_parser/icategory.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/description_form.h"
#include "genicam_parser/impl/document_info_reader.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/invalidation_walks.h"
#include "genicam_parser/impl/link_element_lookup.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/iport.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace GenICam::impl {

namespace {

constexpr std::size_t expected_node_count = 128;
constexpr std::size_t arena_first_block = 1024;
// From this size on a description's arena starts in prefaulted memory.
constexpr std::size_t prefaulted_from_bytes = 64 * 1024;

// The prefaulted blocks are committed before the text is even parsed: a huge
// (or hostile) text must not make them commit memory in proportion. Beyond
// this the arena and the tree grow from the heap as they need it.
constexpr std::size_t prefaulted_at_most_bytes = std::size_t{32} << 20;

// Each prefaulted block takes three bytes per byte of text. The arena holds
// the text, the nodes (real descriptions take 1.2 to 1.6 bytes of nodes per
// byte of text) and the name table. The XML tree holds no text of its own
// and takes 1.2 to 2 bytes per byte of text, more where elements are short.
// What does not fit comes from the heap. From 1 MiB on a block grows in huge
// pages, so the margin costs little.
std::size_t prefaulted_block_bytes(std::size_t text_bytes)
{
    if (text_bytes < prefaulted_from_bytes) {
        return 0;
    }
    return text_bytes > prefaulted_at_most_bytes / 3 ? prefaulted_at_most_bytes : 3 * text_bytes;
}

bool is_container(std::string_view element_name)
{
    return element_name == "Group" || element_name == "StructReg";
}

/// The document holds one root element, RegisterDescription; logs why not.
bool has_description_root(const pugi::xml_document& xml)
{
    pugi::xml_node root;
    for (const pugi::xml_node element : xml.children()) {
        if (element.type() != pugi::node_element) {
            continue;
        }
        if (root) {
            // Which of two roots is the camera's is anybody's guess, and
            // whatever the other holds would be dropped without a word.
            log_parser_error("The XML document has a second root element '{}' after '{}'; a camera description "
                             "has one, RegisterDescription. Refused.",
                             element.name(), root.name());
            return false;
        }
        root = element;
    }
    if (!root) {
        log_parser_error("The XML document has no root element; a camera description is a RegisterDescription. "
                         "Refused.");
        return false;
    }
    if (std::string_view(root.name()) != "RegisterDescription") {
        log_parser_error("The XML document's root element is '{}', not RegisterDescription: no camera description. "
                         "Refused.",
                         root.name());
        return false;
    }
    return true;
}

// The elements that may become nodes, containers counted through (an upper
// bound: the factory may skip some).
std::size_t count_node_elements(const pugi::xml_node& parent, unsigned group_depth)
{
    std::size_t count = 0;
    for (const pugi::xml_node element : parent.children()) {
        if (element.type() != pugi::node_element) {
            continue;
        }
        if (is_container(element.name())) {
            if (group_depth < genicam_doc::max_group_depth) {
                count += count_node_elements(element, group_depth + 1);
            }
            continue;
        }
        ++count;
    }
    return count;
}

} // namespace

// Builds the nodes of one document: walks the elements, applies the factory
// and enters each new node.
class genicam_doc::builder final : public node_builder {
public:
    builder(genicam_doc& document, node_factory factory)
        : document_(document)
        , factory_(factory)
    {
    }

    void build_children(const pugi::xml_node& parent, unsigned group_depth)
    {
        // A StructReg holds its own register elements beside its entries.
        const bool holds_own_elements = std::string_view(parent.name()) == "StructReg";
        for (const pugi::xml_node element : parent.children()) {
            if (element.type() != pugi::node_element) {
                continue;
            }
            const std::string_view element_name = element.name();
            if (is_container(element_name)) {
                if (group_depth >= max_group_depth) {
                    log_parser_error("{}. Nested deeper than {} groups; its content is skipped.",
                                     describe_element(element), max_group_depth);
                    continue;
                }
                build_children(element, group_depth + 1);
                continue;
            }
            node_creator create = find_creator(factory_, element_name);
            if (create == nullptr) {
                if (!holds_own_elements) {
                    log_parser_warning("{}. Unknown element; skipped.", describe_element(element));
                }
                continue;
            }
            const std::size_t nodes_before = document_.nodes_.size();
            create(*this, element);
            if (document_.nodes_.size() == nodes_before) {
                log_parser_warning("{}. Dropped: it has none of the elements its kind needs for a value.",
                                   describe_element(element));
            }
        }
    }

    void add_embedded_swissknives(pugi::xml_node register_element) override
    {
        node_creator create = find_creator(factory_, "IntSwissKnife");
        if (create == nullptr) {
            return;
        }
        for (const pugi::xml_node child : find_children(register_element, "IntSwissKnife")) {
            create(*this, child);
        }
    }

    document_services& services() override { return document_; }

protected:
    std::pmr::memory_resource& arena() override { return document_.meter_; }

    void insert(IEval& node) override
    {
        INode* inode = node.get_inode();
        document_.nodes_.push_back(inode);
        if (!document_.names_.insert(inode->get_name(), inode)) {
            log_parser_error(
                "Failed to insert element '{}' in lookup-map because an element with the same name is already "
                "registered.",
                static_cast<node_base_data&>(node).describe());
            document_.duplicate_names_ = true;
        }
    }

private:
    genicam_doc& document_;
    node_factory factory_;
};

genicam_doc::genicam_doc(std::uint16_t options, std::size_t first_block_bytes, std::size_t tree_block_bytes)
    : first_block_(first_block_bytes)
    , arena_(first_block_.data() != nullptr
                 ? std::pmr::monotonic_buffer_resource(first_block_.data(), first_block_.size(),
                                                       std::pmr::get_default_resource())
                 : std::pmr::monotonic_buffer_resource(arena_first_block, std::pmr::get_default_resource()))
    , meter_(arena_)
    , tree_arena_(tree_block_bytes)
    , low_options_(static_cast<std::uint8_t>(options & 0xFF))
{
    default_caching_option = static_cast<std::uint8_t>(options >> 8);
}

std::unique_ptr<genicam_doc> genicam_doc::parse(std::span<const std::byte> xml, std::uint16_t options,
                                                node_factory factory)
{
    std::unique_ptr<genicam_doc> document(
        new genicam_doc(options, prefaulted_block_bytes(xml.size()), prefaulted_block_bytes(xml.size())));
    // The tree's texts stay where they are in the document's own copy, so the
    // tree makes no copy of its own. Element texts live in their elements
    // rather than in text nodes of their own: descriptions are mostly one-line
    // elements, so the tree takes about half the memory (and a fresh process
    // half the page faults).
    void* text = document->arena_.allocate(std::max<std::size_t>(xml.size(), 1), 1);
    if (!xml.empty()) {
        std::memcpy(text, xml.data(), xml.size());
    }
    pugi::xml_parse_result result;
    {
        const xml_tree_arena::scope tree_scope(document->tree_arena_);
        result = document->xml_.load_buffer_inplace(text, xml.size(), pugi::parse_default | pugi::parse_embed_pcdata,
                                                    pugi::encoding_auto);
        if (result) {
            drop_root_namespace_prefix(document->xml_);
        }
    }
    if (!result) {
        log_parser_error("The XML document does contain errors : {} @ offset={}.", result.description(),
                         result.offset);
        return nullptr;
    }
    if (!has_description_root(document->xml_)) {
        return nullptr;
    }
    document->build_and_resolve(factory);
    return document;
}

std::unique_ptr<genicam_doc> genicam_doc::build(pugi::xml_document&& xml, std::uint16_t options,
                                                node_factory factory)
{
    if (!has_description_root(xml)) {
        return nullptr;
    }
    std::unique_ptr<genicam_doc> document(new genicam_doc(options, 0, 0));
    document->xml_ = std::move(xml);
    document->build_and_resolve(factory);
    return document;
}

void genicam_doc::build_and_resolve(node_factory factory)
{
    const child_lookup_scope lookups;
    build_nodes(factory);
    resolve_nodes();
}

genicam_doc::~genicam_doc()
{
    // Run the node destructors only; their memory goes with the arena.
    for (INode* node : nodes_) {
        node->get_eval()->~IEval();
    }
}

void genicam_doc::build_nodes(node_factory factory)
{
    // The name map would otherwise rehash a dozen times on a large description.
    const std::size_t expected = std::max(expected_node_count, count_node_elements(xml_.document_element(), 0));
    nodes_.reserve(expected);
    names_.reserve(expected);
    builder node_builder(*this, factory);
    node_builder.build_children(xml_.document_element(), 0);
}

void genicam_doc::resolve_nodes()
{
    for (INode* node : nodes_) {
        resolving_ = dynamic_cast<node_base_data*>(node->get_eval());
        resolving_links_.clear();
        node->get_eval()->resolve();
        if (resolving_ != nullptr && !resolving_links_.empty()) {
            auto* links = std::pmr::polymorphic_allocator<parsed_link>(&arena_).allocate(resolving_links_.size());
            std::uninitialized_copy(resolving_links_.begin(), resolving_links_.end(), links);
            resolving_->set_parsed_links({links, resolving_links_.size()});
        }
        resolving_ = nullptr;
        if (node->is_streamable()) {
            streamable_nodes_.push_back(node);
        }
    }
    for (INode* node : nodes_) {
        log_value_links_of_another_kind(*node);
    }
    // The invalidation lists are built on first need: most nodes never change
    // in a session, and building every list at load costs time and memory
    // that grow with the square of the linked nodes in selector-heavy documents.
    closure_list_count_ = 2 * std::size_t{next_node_id};
    using list_slot = std::atomic<const std::vector<IEval*>*>;
    closure_lists_ = std::pmr::polymorphic_allocator<list_slot>(&arena_).allocate(closure_list_count_);
    std::uninitialized_value_construct_n(closure_lists_, closure_list_count_);
}

// A value read from a node of the wrong kind (an Integer's pValue naming a
// Category, say) fails at every access; the load says so once, by name.
void genicam_doc::log_value_links_of_another_kind(INode& node)
{
    const interface_kind owner_kind = node.get_interface_kind();
    if (owner_kind == interface_kind::ICategory) {
        return; // its features are of every kind
    }
    node_set targets;
    node.get_eval()->collect_value_links(targets);
    for (IEval* target_eval : targets.members()) {
        INode& target = *target_eval->get_inode();
        const interface_kind kind = target.get_interface_kind();
        const bool textual = owner_kind == interface_kind::IString;
        const bool fits = textual ? kind == interface_kind::IString
                                  : kind == interface_kind::IInteger || kind == interface_kind::IFloat ||
                                        kind == interface_kind::IBoolean || kind == interface_kind::IEnumeration;
        if (!fits) {
            log_parser_warning("{}. Value link to '{}', a node that has no {} value.",
                               static_cast<node_base_data&>(*node.get_eval()).describe(), target.get_name(),
                               textual ? "string" : "number");
        }
    }
}

std::span<IEval* const> genicam_doc::invalidation_list(IEval* node, invalidation_list_kind kind)
{
    const std::size_t slot = 2 * std::size_t{static_cast<node_base_data*>(node)->node_id()} +
                             (kind == invalidation_list_kind::affected ? 1 : 0);
    // Before resolution has finished the links are incomplete: nothing to list yet.
    if (slot >= closure_list_count_) {
        return {};
    }
    if (const auto* built = closure_lists_[slot].load(std::memory_order_acquire)) {
        return *built;
    }
    const std::lock_guard lock(closure_mutex_);
    if (const auto* built = closure_lists_[slot].load(std::memory_order_relaxed)) {
        return *built;
    }
    std::vector<IEval*> list;
    {
        const closure_scope scope;
        list = kind == invalidation_list_kind::change ? build_change_closure(node) : build_affected_closure(node);
        if (scope.exhausted()) {
            log_parser_error("The XML document links its {} nodes too densely to build the invalidation list of "
                             "'{}'; every node is invalidated instead.",
                             nodes_.size(), static_cast<node_base_data*>(node)->name());
            list = every_node_from(node);
        }
    }
    list.shrink_to_fit();
    closure_bytes_ += list.size() * sizeof(IEval*);
    const auto& stored = closure_storage_.emplace_back(std::move(list));
    closure_lists_[slot].store(&stored, std::memory_order_release);
    return stored;
}

std::vector<IEval*> genicam_doc::every_node_from(IEval* node) const
{
    std::vector<IEval*> all{node};
    all.reserve(nodes_.size() + 1);
    for (INode* other : nodes_) {
        if (other->get_eval() != node) {
            all.push_back(other->get_eval());
        }
    }
    return all;
}

std::size_t genicam_doc::closure_bytes() const
{
    const std::lock_guard lock(closure_mutex_);
    return closure_bytes_;
}

INode* genicam_doc::find_node(std::string_view name)
{
    if (name.empty()) {
        return nullptr;
    }
    INode* node = names_.find(name);
    // Every link a node resolves comes through here, whatever its kind: the
    // record of them is complete without a list per node kind.
    if (resolving_ != nullptr && node != nullptr) {
        resolving_links_.push_back({link_element_name(resolving_->element(), name), node});
    }
    return node;
}

INode* genicam_doc::find_node(std::string_view name, interface_kind kind)
{
    if (name.empty()) {
        return nullptr;
    }
    if (duplicate_names_ && kind == interface_kind::IPort) {
        for (INode* node : nodes_) {
            if (node->get_name() == name && node->get_interface_kind() == interface_kind::IPort) {
                return node;
            }
        }
        return nullptr;
    }
    INode* node = find_node(name);
    return node != nullptr && node->get_interface_kind() == kind ? node : nullptr;
}

void genicam_doc::for_each_node(const std::function<void(INode*)>& visit)
{
    // An empty callable visits nothing rather than throwing out of the parser.
    if (!visit) {
        return;
    }
    const std::function<void(INode*)> call = visit;
    for (INode* node : nodes_) {
        call(node);
    }
}

document_info genicam_doc::get_document_info() const
{
    return read_document_info(xml_.document_element());
}

std::span<INode* const> genicam_doc::get_streamable_nodes() const
{
    return streamable_nodes_;
}

std::string_view genicam_doc::get_empty_string() const
{
    return {};
}

bool genicam_doc::deliver_event(std::uint64_t event_id, std::span<const std::byte> data)
{
    const auto found = event_nodes_.find(event_id);
    if (found == event_nodes_.end()) {
        return false;
    }
    for (IEval* node : found->second) {
        INode* inode = node->get_inode();
        if (inode->get_interface_kind() == interface_kind::IPort) {
            (void)static_cast<IPort*>(inode)->bind_readonly(data, IPort::bind_notify | IPort::bind_copy);
        } else {
            node->invalidate_affected();
        }
    }
    return true;
}

std::vector<INode*> genicam_doc::get_root_category()
{
    INode* root = get_root_node();
    if (root == nullptr) {
        return {};
    }
    return static_cast<ICategory*>(root)->get_all_features();
}

INode* genicam_doc::get_root_node()
{
    return find_node("Root", interface_kind::ICategory);
}

bool genicam_doc::has_polled_nodes() const
{
    return !polling_.empty();
}

std::uint64_t genicam_doc::poll(std::uint64_t elapsed)
{
    return polling_.poll(elapsed);
}

void genicam_doc::set_polling_changed_callback(std::function<void()> callback)
{
    polling_changed_ = std::move(callback);
    polling_.reset();
}

INode* genicam_doc::find_node_ptr(std::string_view name)
{
    return find_node(name);
}

void genicam_doc::add_event_node(std::uint64_t event_id, IEval* node)
{
    event_nodes_[event_id].push_back(node);
}

std::pmr::memory_resource* genicam_doc::get_memory_resource()
{
    return &meter_;
}

void genicam_doc::register_polled_node(IEval* node, std::uint64_t interval, INode* blocking_node)
{
    polling_.add(node, interval);
    if (blocking_node != nullptr) {
        polling_blockers_[blocking_node->get_eval()] = true;
    }
}

void genicam_doc::update_polling_flag(IEval* changed_node)
{
    const auto found = polling_blockers_.find(changed_node);
    if (found == polling_blockers_.end() || !found->second) {
        return;
    }
    polling_.update_blocked();
    if (polling_changed_) {
        polling_changed_();
    }
}

void genicam_doc::notify_node_changed(IEval* node)
{
    update_polling_flag(node);
}

} // namespace GenICam::impl
