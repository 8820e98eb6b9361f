// GenICam::INode: what every node of a parsed GenICam document offers,
// whatever its kind. Users reach a node through this interface and one typed
// interface (IInteger, IFloat, ...) chosen by get_interface_kind(). Nodes are
// owned by their document and live exactly as long; the document destroys
// them through its internal interface, never through INode. Texts are views
// into the document's XML and stay valid while the document lives.
#pragma once

#include "genicam_parser/genicam_enums.h"
#include "genicam_parser/genicam_expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace GenICam {

namespace impl {
class IEval;
} // namespace impl

enum class interface_kind : int {
    IInteger = 0,
    IFloat = 1,
    IEnumeration = 2,
    IBoolean = 3,
    IString = 4,
    ICommand = 5,
    ICategory = 6,
    IRegister = 7,
    IPort = 8,
    IEnumEntry = 9,
};

/// One child of a node's Extension element: its element name and its text.
struct extension_entry {
    std::string_view name;
    std::string_view text;
};

class INode;

/// Called with the node each time the node reports a change.
using node_callback = std::function<void(INode& node)>;

class INode {
public:
    virtual interface_kind get_interface_kind() const = 0;
    /// The element's Name attribute.
    virtual std::string_view get_name() const = 0;
    virtual std::string_view get_display_name() const = 0;
    virtual std::string_view get_description() const = 0;
    virtual std::string_view get_tooltip() const = 0;
    virtual NameSpace_t get_namespace() const = 0;
    virtual MergePriority_t get_merge_priority() const = 0;
    /// Empty when the ExposeStatic attribute is absent or unparsable.
    virtual std::optional<bool> get_expose_static() const = 0;
    virtual std::string_view get_docu_url() const = 0;
    virtual bool is_deprecated() const = 0;
    virtual bool is_streamable() const = 0;
    /// ImposedAccessMode when given, else the mode of the node's value source, else RW.
    virtual Access_t get_access_mode() const = 0;
    virtual Visibility_t get_visibility() const = 0;
    /// The EventID text read as hexadecimal; empty when absent or invalid.
    virtual std::optional<std::uint64_t> get_event_id() const = 0;
    /// The node named by pAlias, looked up on each call; null when none.
    virtual INode* get_alias() const = 0;
    /// The node named by pCastAlias, looked up on each call; null when none.
    virtual INode* get_cast_alias() const = 0;

    // The plain forms evaluate the link with flags 0 and fall back to their
    // default (true, true, false, false) when there is no link or it fails,
    // except when its chain nests too deep or loops (0x80000104): then they
    // fail closed, the node not available (is_available false) and locked.
    virtual bool is_implemented() const = 0;
    virtual bool is_available() const = 0;
    virtual bool is_locked() const = 0;
    virtual bool is_polling_blocked() const = 0;
    // The check forms pass the caller's flags and pass an evaluation error on
    // (0x80000104 for a chain too deep: in available as well, whichever link).
    virtual expected<bool> check_implemented(std::uint32_t flags) const = 0;
    virtual expected<bool> check_available(std::uint32_t flags) const = 0;
    virtual expected<bool> check_locked(std::uint32_t flags) const = 0;
    virtual expected<bool> check_polling_blocked(std::uint32_t flags) const = 0;

    virtual std::span<const extension_entry> get_extensions() const = 0;
    /// Replaces (and destroys) the previous callback; an empty one removes it.
    virtual void set_callback(node_callback callback) = 0;
    /// The node's document-side interface.
    virtual impl::IEval* get_eval() = 0;
    /// The nodes whose pSelected lists name this node.
    virtual std::span<INode* const> get_selecting_nodes() const = 0;
    /// Every node this node refers to, directly or through others, each once.
    virtual std::vector<INode*> collect_linked_nodes() const = 0;
    virtual INode* get_is_locked_node() const = 0;

protected:
    INode() = default;
    INode(const INode&) = default;
    INode& operator=(const INode&) = default;
    ~INode() = default;
};

} // namespace GenICam
