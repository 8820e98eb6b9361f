// GenICam::impl::node_base_data: the part every parser node shares. It holds
// the node's name and element, the state links (pIsImplemented, pIsAvailable,
// pIsLocked, pBlockPolling), the Extension list, the change callback, the
// invalidation lists and the attribute bits; it resolves the common links,
// runs the access check and walks the invalidation lists. A node lives in
// its document's arena and only as long as the document.
#pragma once

#include "genicam_parser/genicam_enums.h"
#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parsed_link.h"
#include "genicam_parser/impl/small_ordered_set.h"
#include "genicam_parser/inode.h"

#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace GenICam::impl {

class document_services;

/// A node's whole state as a GUI asks for it for every feature it shows.
struct node_state {
    expected<bool> implemented;
    expected<bool> available;
    expected<bool> locked;
};

/// A state reading that failed because its chain of links nests too deep or
/// loops (0x80000104): the node is then taken as not available and locked,
/// never as a plain read-write feature.
bool fails_closed(const expected<bool>& reading);
/// A state reading as yes or no: an evaluation error counts as the
/// fallback, one that fails closed as the restrictive answer.
bool state_or(const expected<bool>& reading, bool fallback, bool restrictive);

/// Told each node another node reads to produce its value; answers false
/// to stop the visit.
class value_source_visitor {
public:
    virtual bool visit(INode& source) = 0;

protected:
    ~value_source_visitor() = default;
};

class node_base_data : public IEval {
public:
    node_base_data(document_services& services, pugi::xml_node element);

    // IEval operations common to every node.
    void resolve() override;
    void invalidate_affected() override;
    void build_affected_list() override;
    void notify_changed() override;
    void add_invalidated_node(INode& node) override;
    void add_selecting_node(INode& node) override;
    std::span<IEval* const> get_invalidated_nodes() const override;
    void on_polled() override {}
    void collect_affected_targets(node_set& targets) override;
    std::span<INode* const> get_selected_nodes() const override { return {}; }
    INode* get_access_mode_source() const override { return nullptr; }

    std::string_view name() const { return name_; }
    /// Dense within the document: 0 for its first node, then counting up.
    std::uint32_t node_id() const { return node_id_; }
    pugi::xml_node element() const { return element_; }
    document_services& services() const { return *services_; }
    node_description describe() const { return {element_.name(), name_}; }

    /// The text of a child element at each request; empty when absent.
    std::string_view child_text(const char* child_name) const;
    std::optional<std::uint64_t> event_id() const;
    NameSpace_t name_space() const;
    MergePriority_t merge_priority() const;
    std::optional<bool> expose_static() const;
    bool deprecated() const;
    bool streamable() const;
    Visibility_t visibility() const;
    std::span<const extension_entry> extensions() const { return extensions_; }
    std::span<INode* const> selecting_nodes() const { return selecting_nodes_; }

    INode* is_implemented_link() const { return is_implemented_; }
    INode* is_available_link() const { return is_available_; }
    INode* is_locked_link() const { return is_locked_; }
    INode* block_polling_link() const { return block_polling_; }
    /// Every link the node's resolution looked up, in that order (the
    /// document records them; they live in its arena).
    std::span<const parsed_link> parsed_links() const { return parsed_links_; }
    void set_parsed_links(std::span<const parsed_link> links) { parsed_links_ = links; }

    /// ImposedAccessMode, else the node's own AccessMode, else the mode of its
    /// value source, else RW.
    Access_t access_mode() const;
    /// The implemented, available, access-mode and locked checks of a read or write.
    std::error_code check_access(bool is_write, std::uint32_t flags) const;
    /// Evaluates one of this node's state links as bool with the flags. The
    /// fallback when there is no link, and when the link's evaluation comes
    /// back to this node's own state (see state_scope); a link node that is
    /// itself not implemented or not available counts as false.
    expected<bool> evaluate_state_link(INode* link, std::uint32_t flags, bool fallback) const;
    /// Whether the node is implemented, available and locked: its state
    /// links (link_states), which a node kind whose state also follows from
    /// other nodes refines (an Enumeration with no implemented or available
    /// entry is neither).
    virtual node_state state(std::uint32_t flags) const { return link_and_source_states(flags); }
    /// The state a read or a write checks: the own links (link_states),
    /// refined as state() refines it. The nodes the value comes from are
    /// checked by their own reads and writes.
    virtual node_state access_state(std::uint32_t flags) const { return link_states(flags); }
    /// link_states, then the state of the nodes the value is read from
    /// (visit_value_sources), passed on as a state link passes its target's:
    /// one not implemented makes the node not implemented, one not available
    /// not available; one too deep or cyclic to ask fails closed (not
    /// available, 0x80000104).
    node_state link_and_source_states(std::uint32_t flags) const;
    /// The state from this node's own links alone: a link's false value (true
    /// for pIsLocked) says not implemented, not available or locked; a link
    /// target that is itself not implemented or not available, whichever
    /// link it is, passes that on (and leaves the node unlocked, as it
    /// refuses every write already). A link whose chain nests too deep
    /// answers 0x80000104 in its own field; through pIsImplemented or
    /// pIsAvailable the node counts as not available (available answers
    /// that error too), through pIsLocked as locked.
    node_state link_states(std::uint32_t flags) const;

    /// Stores the node's own AccessMode unless an ImposedAccessMode is set.
    void set_actual_access_mode(Access_t mode);
    /// The node named by the element's text; logs a name that matches no node.
    INode* resolve_node_contents(const pugi::xml_node& link_element) const;
    /// The node named by a child's text; logs a name that matches no node.
    INode* resolve_optional_node(const char* child_name) const;
    /// Makes this node a dependent of the target (null: nothing).
    void link_dependent(INode* target);

    void set_callback(node_callback callback);
    /// Every node reachable through dependents and invalidated-nodes lists.
    std::vector<INode*> collect_linked_nodes();

protected:
    ~node_base_data() override = default;

    /// The nodes this node reads to produce its value, with the flags of the
    /// query: its value source (get_access_mode_source: pValue, a
    /// converter's pValue, the selected pValueIndexed) unless the kind says
    /// more (its pIndex, its pVariables).
    virtual void visit_value_sources(std::uint32_t flags, value_source_visitor& visitor) const;

    /// Takes the state links (pIsImplemented, pIsAvailable, pIsLocked) that
    /// the node's own element does not give from another element: a
    /// StructEntry's from its StructReg.
    void inherit_state_links(const pugi::xml_node& source);

private:
    /// evaluate_state_link, with a link node's own not-implemented or
    /// not-available state as its error.
    expected<bool> read_state_link(INode* link, std::uint32_t flags, bool fallback) const;
    /// The state links of the element that are not set yet.
    void resolve_state_links(const pugi::xml_node& source);
    /// A read fails on its own with a source that is not available; a write
    /// may not read every source (a converter's FormulaTo without the
    /// variable its FormulaFrom reads), so it asks for their states: a node
    /// that cannot be read takes no write. Their error, or none.
    std::error_code check_sources_for_write(std::uint32_t flags) const;

    std::string_view name_;
    pugi::xml_node element_;
    document_services* services_;
    std::uint32_t node_id_;
    INode* is_implemented_ = nullptr;
    INode* is_available_ = nullptr;
    INode* is_locked_ = nullptr;
    std::span<const extension_entry> extensions_;
    node_callback callback_;
    small_ordered_set<IEval*, 1> invalidated_nodes_;
    std::vector<INode*> selecting_nodes_;
    INode* block_polling_ = nullptr;
    std::span<const parsed_link> parsed_links_;
    /// Low 4 bits: access code (0 none, 1 RO, 2 WO, 3 RW); high 4 bits: Visibility_t.
    std::uint8_t access_and_visibility_ = 0;
    /// Bit 0 NameSpace, bits 1-2 MergePriority, bit 3 Streamable, bit 4
    /// IsDeprecated, bits 5-6 ExposeStatic (0 not given, 1 No, 2 Yes).
    std::uint8_t attribute_bits_ = 0;
    /// A loop of its state links through other nodes was logged.
    mutable std::atomic<bool> state_loop_reported_ = false;
};

} // namespace GenICam::impl
