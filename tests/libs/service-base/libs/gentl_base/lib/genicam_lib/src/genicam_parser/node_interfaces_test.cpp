// The numbering of the node interfaces that callers, stored settings and the
// document generator rely on: interface kinds, access and bind flags, and
// the value enumerations.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "genicam_parser/istring.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using namespace GenICam;

// Every check here is a static_assert, so a changed number stops this file from compiling; once
// built, the test has nothing left to run and passes.
TEST(node_interfaces, kinds_flags_and_value_numbering)
{
    // The kinds run from 0 to 9 without a gap. A new kind has to go after IEnumEntry: if one
    // without an explicit value were put before IString, IString would become 5 and its check
    // would fail.
    static_assert(static_cast<int>(interface_kind::IInteger) == 0);
    static_assert(static_cast<int>(interface_kind::IFloat) == 1);
    static_assert(static_cast<int>(interface_kind::IEnumeration) == 2);
    static_assert(static_cast<int>(interface_kind::IBoolean) == 3);
    static_assert(static_cast<int>(interface_kind::IString) == 4);
    static_assert(static_cast<int>(interface_kind::ICommand) == 5);
    static_assert(static_cast<int>(interface_kind::ICategory) == 6);
    static_assert(static_cast<int>(interface_kind::IRegister) == 7);
    static_assert(static_cast<int>(interface_kind::IPort) == 8);
    static_assert(static_cast<int>(interface_kind::IEnumEntry) == 9);

    // Each flag is a single bit, from 0x100 up to 0x2000, so flags can be combined without
    // overlap: cache_only with raw_string gives 0x1100.
    static_assert(access_flags::cache_only == 0x100 && access_flags::bypass_cache == 0x200);
    static_assert(access_flags::skip_value_check == 0x400 && access_flags::skip_access_check == 0x800);
    static_assert(access_flags::raw_string == 0x1000 && access_flags::ignore_locked == 0x2000);
    // The bind flags are separate bits too, so notify plus clear_cache is 5 and cannot be mistaken
    // for copy.
    static_assert(IPort::bind_notify == 1 && IPort::bind_copy == 2 && IPort::bind_clear_cache == 4);

    // Yes is 0, so a YesNo_t cast to bool reads inverted; compare with the enumerator instead. Its
    // size is pinned at 4 bytes, while the enumerations below take one.
    static_assert(sizeof(YesNo_t) == 4 && static_cast<int>(YesNo_t::Yes) == 0);
    static_assert(sizeof(Access_t) == 1 && sizeof(CachingMode_t) == 1 && sizeof(Sign_t) == 1 &&
                  sizeof(Endianess_t) == 1);
    // Normal is 1, so a zero-initialised MergePriority_t does not mean Normal.
    static_assert(static_cast<int>(MergePriority_t::Normal) == 1);
}

// is_destructible_v judges access from outside the class, so a protected destructor makes it false
// while derived classes can still be destroyed.
TEST(node_interfaces, typed_interfaces_are_nodes_and_not_deletable_through_them)
{
    static_assert(std::is_base_of_v<INode, IInteger> && std::is_base_of_v<INode, IFloat> &&
                  std::is_base_of_v<INode, IEnumeration> && std::is_base_of_v<INode, IEnumEntry> &&
                  std::is_base_of_v<INode, IBoolean> && std::is_base_of_v<INode, ICommand> &&
                  std::is_base_of_v<INode, IString> && std::is_base_of_v<INode, IRegister> &&
                  std::is_base_of_v<INode, ICategory> && std::is_base_of_v<INode, IPort>);
    // Nodes belong to their document: no user may destroy one through its interface.
    static_assert(!std::is_destructible_v<INode> && !std::is_destructible_v<IInteger> &&
                  !std::is_destructible_v<IPort>);
    // A document and a device port are destroyed by their owners through the interface.
    static_assert(std::has_virtual_destructor_v<IGenICamDoc> && std::has_virtual_destructor_v<IDevicePort>);
}

} // namespace
