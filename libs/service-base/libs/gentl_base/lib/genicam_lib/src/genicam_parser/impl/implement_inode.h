// GenICam::impl::implement_inode: the INode half of every node class. A node
// class T derives from one of the three node bases and from
// implement_inode<T, I> (I its public interface); the thirty INode operations
// here behave alike for every class and read T's node_base_data. The typed
// layers of the node kinds derive from this template and add I's operations.
#pragma once

#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "genicam_parser/istring.h"

#include <type_traits>

namespace GenICam::impl {

// Supplies the INode half of a node by forwarding to the node_base_data that the same object also
// inherits, reached through a static cast to T, so this layer stores nothing of its own. State
// questions come in two forms: the check_ functions take flags and can return an error, while the
// plain is_ functions call them with flags 0 and always answer with a bool. The interface kind is
// settled at compile time from I.
template <typename I>
constexpr interface_kind interface_kind_of()
{
    // The comparisons match the exact type, so an interface merely derived from IInteger would
    // fall through to the assertion instead of reporting IInteger.
    if constexpr (std::is_same_v<I, IInteger>) {
        return interface_kind::IInteger;
    } else if constexpr (std::is_same_v<I, IFloat>) {
        return interface_kind::IFloat;
    } else if constexpr (std::is_same_v<I, IEnumeration>) {
        return interface_kind::IEnumeration;
    } else if constexpr (std::is_same_v<I, IBoolean>) {
        return interface_kind::IBoolean;
    } else if constexpr (std::is_same_v<I, IString>) {
        return interface_kind::IString;
    } else if constexpr (std::is_same_v<I, ICommand>) {
        return interface_kind::ICommand;
    } else if constexpr (std::is_same_v<I, ICategory>) {
        return interface_kind::ICategory;
    } else if constexpr (std::is_same_v<I, IRegister>) {
        return interface_kind::IRegister;
    } else if constexpr (std::is_same_v<I, IPort>) {
        return interface_kind::IPort;
    } else {
        // The condition depends on I, so it is tested only when no branch above matched. A new
        // typed interface needs its own branch, otherwise its node class stops compiling here.
        static_assert(std::is_same_v<I, IEnumEntry>, "not a typed node interface");
        return interface_kind::IEnumEntry;
    }
}

// T must be the class that derives from this template, and it must also derive from
// node_base_data. The casts sit in member bodies, so T may still be incomplete where it names this
// template as its base.
template <typename T, typename I>
class implement_inode : public I {
public:
    interface_kind get_interface_kind() const override { return interface_kind_of<I>(); }
    std::string_view get_name() const override { return data().name(); }
    std::string_view get_display_name() const override { return data().child_text("DisplayName"); }
    std::string_view get_description() const override { return data().child_text("Description"); }
    std::string_view get_tooltip() const override { return data().child_text("ToolTip"); }
    NameSpace_t get_namespace() const override { return data().name_space(); }
    MergePriority_t get_merge_priority() const override { return data().merge_priority(); }
    std::optional<bool> get_expose_static() const override { return data().expose_static(); }
    std::string_view get_docu_url() const override { return data().child_text("DocuURL"); }
    bool is_deprecated() const override { return data().deprecated(); }
    bool is_streamable() const override { return data().streamable(); }
    Access_t get_access_mode() const override { return data().access_mode(); }
    Visibility_t get_visibility() const override { return data().visibility(); }
    std::optional<std::uint64_t> get_event_id() const override { return data().event_id(); }
    INode* get_alias() const override { return data().resolve_optional_node("pAlias"); }
    INode* get_cast_alias() const override { return data().resolve_optional_node("pCastAlias"); }

    // A failed check counts as implemented; only a successful check that yields false makes this
    // false.
    bool is_implemented() const override { return check_implemented(0).value_or(true); }
    // The two constants are in the opposite order from is_locked, because true is the permissive
    // answer here and the restrictive one there.
    bool is_available() const override { return state_or(check_available(0), true, false); }
    bool is_locked() const override { return state_or(check_locked(0), false, true); }
    // A failed evaluation reads as not blocked, so an error in the blocking link does not by
    // itself stop polling.
    bool is_polling_blocked() const override { return check_polling_blocked(0).value_or(false); }
    // The whole state is requested for one field, here and in the next two functions, so asking
    // all three questions makes three state calls.
    expected<bool> check_implemented(std::uint32_t flags) const override { return data().state(flags).implemented; }
    expected<bool> check_available(std::uint32_t flags) const override { return data().state(flags).available; }
    expected<bool> check_locked(std::uint32_t flags) const override { return data().state(flags).locked; }
    expected<bool> check_polling_blocked(std::uint32_t flags) const override
    {
        // Blocked polling is not taken from state() like the other three answers; it is evaluated
        // from its own link on each call.
        return data().evaluate_state_link(data().block_polling_link(), flags, false);
    }

    std::span<const extension_entry> get_extensions() const override { return data().extensions(); }
    void set_callback(node_callback callback) override { data().set_callback(std::move(callback)); }
    // The IEval part is a different base subobject and may have another address than the INode
    // part, so code must cross between them through this call and not by reinterpreting the
    // pointer.
    IEval* get_eval() override { return &data(); }
    std::span<INode* const> get_selecting_nodes() const override { return data().selecting_nodes(); }
    std::vector<INode*> collect_linked_nodes() const override
    {
        // The INode operation is const but the collecting function on the data is not. Casting
        // const away is valid as long as the node object itself was not created const.
        return const_cast<node_base_data&>(data()).collect_linked_nodes();
    }
    INode* get_is_locked_node() const override { return data().is_locked_link(); }

protected:
    implement_inode() = default;
    ~implement_inode() override = default;

    // INode and node_base_data are sibling bases with no direct conversion between them, so the
    // path goes down to T and then implicitly up to the data. With a wrong T the cast would still
    // compile but be undefined.
    const node_base_data& data() const { return static_cast<const T&>(*this); }
    node_base_data& data() { return static_cast<T&>(*this); }
};

} // namespace GenICam::impl
