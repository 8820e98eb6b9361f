// GenICam::impl::document_services: what a node may ask of the document that
// owns it. Nodes use it while they are built and resolved (find links,
// register for events and polling, take memory from the document's arena)
// and afterwards only to report a change of their value.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class IEval;

/// The two invalidation lists of a node: after its own value changed, and
/// after the device signalled an event for it.
enum class invalidation_list_kind : std::uint8_t { change, affected };

class document_services {
public:
    /// The node whose Name equals the text exactly; null for an empty or unknown name.
    virtual INode* find_node(std::string_view name) = 0;
    /// Appends the node to the list kept for the event id.
    virtual void add_event_node(std::uint64_t event_id, IEval* node) = 0;
    /// The document's arena: memory taken from it lives until the document ends.
    /// Only for resolution-time data; access-time code must not allocate here.
    virtual std::pmr::memory_resource* get_memory_resource() = 0;
    /// Called during resolution only.
    virtual void register_polled_node(IEval* node, std::uint64_t interval, INode* blocking_node) = 0;
    /// Every node reports each change of its value here.
    virtual void notify_node_changed(IEval* node) = 0;
    /// The node's change or affected list (the node first), built on first
    /// need once the document is resolved and kept until the document ends;
    /// empty while the document is still being resolved. Any thread may ask.
    virtual std::span<IEval* const> invalidation_list(IEval* node, invalidation_list_kind kind) = 0;

    /// Bits 8 to 15 of the creation options: 1 makes register nodes without a
    /// Cachable element uncached; 0 keeps their ordinary default.
    std::uint8_t default_caching_option = 0;
    /// The id the next node built for this document gets: nodes are numbered
    /// densely from 0, so the invalidation walks can keep their marks in
    /// arrays instead of hash tables.
    std::uint32_t next_node_id = 0;

protected:
    document_services() = default;
    document_services(const document_services&) = default;
    document_services& operator=(const document_services&) = default;
    ~document_services() = default;
};

} // namespace GenICam::impl
