// GenICam::impl::genicam_doc: a parsed GenICam description. It owns the XML
// tree, an arena holding every node, the name map, the event map, the
// polling list and the invalidation lists built so far. Creation parses,
// builds and resolves completely before the document is handed out; the node
// map never changes afterwards. The parser starts no threads: the polling
// list and the invalidation lists have a mutex each, and everything else must
// be serialised by the document's user.
#pragma once

#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/impl/arena_meter.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_name_map.h"
#include "genicam_parser/impl/parsed_link.h"
#include "genicam_parser/impl/polling_list.h"
#include "genicam_parser/impl/prefaulted_memory.h"
#include "genicam_parser/impl/xml_tree_arena.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GenICam::impl {

class node_base_data;

class genicam_doc final : public IGenICamDoc, public document_services {
public:
    /// Groups nested deeper than this in a description are skipped with a message.
    static constexpr unsigned max_group_depth = 32;

    /// Null, with a logged reason, when the bytes are not a well-formed XML
    /// document with a root element.
    static std::unique_ptr<genicam_doc> parse(std::span<const std::byte> xml, std::uint16_t options,
                                              node_factory factory);
    static std::unique_ptr<genicam_doc> build(pugi::xml_document&& xml, std::uint16_t options,
                                              node_factory factory);

    genicam_doc(const genicam_doc&) = delete;
    genicam_doc& operator=(const genicam_doc&) = delete;
    ~genicam_doc() override;

    INode* find_node(std::string_view name) override;
    INode* find_node(std::string_view name, interface_kind kind) override;
    void for_each_node(const std::function<void(INode*)>& visit) override;
    document_info get_document_info() const override;
    std::span<INode* const> get_streamable_nodes() const override;
    std::string_view get_empty_string() const override;
    bool deliver_event(std::uint64_t event_id, std::span<const std::byte> data) override;
    std::vector<INode*> get_root_category() override;
    INode* get_root_node() override;
    bool has_polled_nodes() const override;
    std::uint64_t poll(std::uint64_t elapsed) override;
    void set_polling_changed_callback(std::function<void()> callback) override;
    INode* find_node_ptr(std::string_view name) override;
    void add_event_node(std::uint64_t event_id, IEval* node) override;
    std::pmr::memory_resource* get_memory_resource() override;
    void register_polled_node(IEval* node, std::uint64_t interval, INode* blocking_node) override;
    void update_polling_flag(IEval* changed_node) override;
    void notify_node_changed(IEval* node) override;
    /// Built under a lock by the first caller; a list whose walk exceeds the
    /// work bound (a hostile, densely linked document) is logged and replaced
    /// by every node of the document, so that no stale value goes unnoticed.
    std::span<IEval* const> invalidation_list(IEval* node, invalidation_list_kind kind) override;

    /// Bytes the document's nodes have taken from its arena so far.
    std::size_t arena_bytes() const { return meter_.bytes_taken(); }
    /// Bytes of the prefaulted blocks the arena and the XML tree start in
    /// (mapped apart from the heap); 0 without them.
    std::size_t prefaulted_bytes() const { return first_block_.size() + tree_arena_.prefaulted_bytes(); }
    /// Bytes the XML tree took while the text was parsed.
    std::size_t xml_tree_bytes() const { return tree_arena_.bytes_taken(); }
    /// The part of xml_tree_bytes() that its prefaulted block could not hold.
    std::size_t xml_tree_heap_bytes() const { return tree_arena_.heap_bytes(); }
    /// Bytes held by the change and affected lists built so far.
    std::size_t closure_bytes() const;
    /// True once a second node with an already registered Name was created.
    bool has_duplicate_names() const { return duplicate_names_; }

private:
    class builder;

    /// first_block_bytes: the arena's first block, prefaulted; 0 for the
    /// usual small first block taken from the heap. tree_block_bytes: the
    /// same for the XML tree.
    genicam_doc(std::uint16_t options, std::size_t first_block_bytes, std::size_t tree_block_bytes);
    void build_and_resolve(node_factory factory);
    void log_value_links_of_another_kind(INode& node);
    void build_nodes(node_factory factory);
    void resolve_nodes();
    /// Every node of the document, the given one first.
    std::vector<IEval*> every_node_from(IEval* node) const;

    prefaulted_memory first_block_;
    std::pmr::monotonic_buffer_resource arena_;
    arena_meter meter_;
    // Declared before the tree it holds, which goes first.
    xml_tree_arena tree_arena_;
    // Parsed in place: its texts point into the arena, which outlives it.
    pugi::xml_document xml_;
    // In the arena as well, so that a fresh process takes no page faults for them.
    std::pmr::vector<INode*> nodes_{&arena_};
    node_name_map names_{&arena_};
    std::vector<INode*> streamable_nodes_;
    std::unordered_map<std::uint64_t, std::vector<IEval*>> event_nodes_;
    std::unordered_map<const IEval*, bool> polling_blockers_;
    polling_list polling_;
    std::function<void()> polling_changed_;
    std::uint8_t low_options_ = 0;
    bool duplicate_names_ = false;
    // While resolve_nodes runs: the node being resolved and the links it has
    // looked up so far (find_node records them), moved into the arena after.
    node_base_data* resolving_ = nullptr;
    std::vector<parsed_link> resolving_links_;

    // Invalidation lists by node id and kind (2 * id + kind), published once
    // built; the storage they point into is kept in closure_storage_.
    // The slots live in the arena.
    std::atomic<const std::vector<IEval*>*>* closure_lists_ = nullptr;
    std::size_t closure_list_count_ = 0;
    mutable std::mutex closure_mutex_;
    std::deque<std::vector<IEval*>> closure_storage_;
    std::size_t closure_bytes_ = 0;
};

} // namespace GenICam::impl
