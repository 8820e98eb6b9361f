// GenICam::IGenICamDoc: a parsed GenICam description and its node map. Its
// creator owns it and destroys it through this interface; every node and text
// it hands out lives as long as the document.
#pragma once

#include "genicam_parser/document_info.h"
#include "genicam_parser/inode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

namespace GenICam {

class IGenICamDoc {
public:
    virtual ~IGenICamDoc() = default;

    /// Null for an empty or unknown name.
    virtual INode* find_node(std::string_view name) = 0;
    /// The node of that name when it has that kind; with duplicate names, the
    /// first Port of the name for kind IPort.
    virtual INode* find_node(std::string_view name, interface_kind kind) = 0;
    /// Calls the callable for every node in creation order (entries excluded).
    virtual void for_each_node(const std::function<void(INode*)>& visit) = 0;
    virtual document_info get_document_info() const = 0;
    virtual std::span<INode* const> get_streamable_nodes() const = 0;
    virtual std::string_view get_empty_string() const = 0;
    /// Hands event data to the nodes registered under the event id; false when there are none.
    virtual bool deliver_event(std::uint64_t event_id, std::span<const std::byte> data) = 0;
    /// The flattened feature list of the category "Root"; empty without one.
    virtual std::vector<INode*> get_root_category() = 0;
    virtual INode* get_root_node() = 0;
    virtual bool has_polled_nodes() const = 0;
    /// Advances the polling clock; returns the time until the next node falls
    /// due, all ones when none will.
    virtual std::uint64_t poll(std::uint64_t elapsed) = 0;
    virtual void set_polling_changed_callback(std::function<void()> callback) = 0;
    virtual INode* find_node_ptr(std::string_view name) = 0;
    // Used by nodes while the document resolves them.
    virtual void add_event_node(std::uint64_t event_id, impl::IEval* node) = 0;
    virtual std::pmr::memory_resource* get_memory_resource() = 0;
    virtual void register_polled_node(impl::IEval* node, std::uint64_t interval, INode* blocking_node) = 0;
    virtual void update_polling_flag(impl::IEval* changed_node) = 0;

protected:
    IGenICamDoc() = default;
    IGenICamDoc(const IGenICamDoc&) = default;
    IGenICamDoc& operator=(const IGenICamDoc&) = default;
};

} // namespace GenICam
