// Fuzz target over whole GenICam descriptions: every input is loaded as a
// document, each Port is bound to one block of memory, and every node is
// read through its typed interface (value, limits, entries, register bytes,
// category features). Any crash, hang, sanitizer report or broken invariant
// is a finding; refused reads are fine.
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/log_hook.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "genicam_parser/istring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <source_location>
#include <span>
#include <string_view>

namespace {

using namespace GenICam;

// Logging would only slow the run down, since refused input is expected here.
void discard_log(const std::source_location&, int, std::string_view) {}

// Aborts instead of using assert, so a broken invariant also shows in builds with NDEBUG and the
// fuzzer sees it as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

/// Register contents the reads see: a fixed, non-trivial pattern.
std::array<std::byte, 0x4000>& device_memory()
{
    // Built on first use and shared by all later inputs. The bytes start 11, 48, 85; byte 7 is 270
    // & 0xFF = 14. As 37 is odd, all 256 values occur before the pattern repeats.
    static std::array<std::byte, 0x4000> memory = [] {
        std::array<std::byte, 0x4000> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::byte>((i * 37 + 11) & 0xFF);
        return bytes;
    }();
    return memory;
}

// A read may be refused for a malformed description, so results are dropped: what counts is that
// the calls return.
void read_integer(IInteger& node)
{
    const auto value = node.get_val(0);
    const auto minimum = node.get_min(0);
    const auto maximum = node.get_max(0);
    (void)node.get_inc(0);
    (void)node.get_representation();
    (void)node.get_unit();
    // The set is requested just from nodes that say they have one.
    if (node.has_valid_value_set())
        (void)node.get_valid_value_set(0);
    (void)value;
    (void)minimum;
    (void)maximum;
}

void read_float(IFloat& node)
{
    (void)node.get_val(0);
    (void)node.get_min(0);
    (void)node.get_max(0);
    (void)node.get_inc(0);
    (void)node.get_display_precision();
    if (node.has_valid_value_set())
        (void)node.get_valid_value_set(0);
}

void read_enumeration(IEnumeration& node)
{
    (void)node.get_int_value(0);
    const auto selected = node.get_selected_entry(0);
    // Two checks: the read may have failed, and a successful one may still hold no entry.
    if (selected && *selected != nullptr)
        (void)(*selected)->get_symbolic();
    for (IEnumEntry* entry : node.get_entries()) {
        check(entry != nullptr);
        // An entry from the list must be found under its own name. Only presence is checked, so
        // with duplicate names the lookup may return another entry.
        check(node.get_entry_by_name(entry->get_name()) != nullptr);
        (void)entry->get_numeric_value();
        (void)entry->is_implemented();
        (void)entry->is_available();
    }
}

void read_register(IRegister& node)
{
    const auto length = node.get_length(0);
    (void)node.get_address(0);
    // The length comes from the description. One above 0x4000 (16384) bytes would make first()
    // reach past the destination, so such a register is left unread.
    if (!length || *length > device_memory().size())
        return;
    // Static, which keeps 16 KiB off the stack. It still holds bytes of earlier reads, but nothing
    // looks at them.
    static std::array<std::byte, 0x4000> destination;
    (void)node.get(std::span(destination).first(static_cast<std::size_t>(*length)), 0);
}

// Asks what all nodes can answer, then goes by the reported kind. The static casts rely on that
// kind matching the node's real type. Nothing is written to a node.
void read_node(INode& node)
{
    (void)node.get_access_mode();
    (void)node.is_available();
    (void)node.is_implemented();
    (void)node.is_locked();
    switch (node.get_interface_kind()) {
    case interface_kind::IInteger:
        read_integer(static_cast<IInteger&>(node));
        break;
    case interface_kind::IFloat:
        read_float(static_cast<IFloat&>(node));
        break;
    case interface_kind::IEnumeration:
        read_enumeration(static_cast<IEnumeration&>(node));
        break;
    case interface_kind::IBoolean:
        (void)static_cast<IBoolean&>(node).get_val(0);
        break;
    case interface_kind::IString: {
        auto& text = static_cast<IString&>(node);
        (void)text.get_val(0);
        (void)text.get_max_length(0);
        break;
    }
    // The command is asked whether it is done, but not executed.
    case interface_kind::ICommand:
        (void)static_cast<ICommand&>(node).is_done(0);
        break;
    case interface_kind::IRegister:
        read_register(static_cast<IRegister&>(node));
        break;
    case interface_kind::ICategory:
        for (INode* feature : static_cast<ICategory&>(node).get_features())
            check(feature != nullptr);
        break;
    // Ports and other kinds get just the common queries above.
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The comma expression installs the handler while the static is initialized, so this happens
    // once per process, at the first input.
    static const bool log_installed = (GenICam::impl::set_log_handler(&discard_log, 2), true);
    (void)log_installed;

    // The input has no terminating zero, so its length has to travel with it.
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    auto document = create_genicam_doc(xml, 0);
    if (!document)
        return 0;
    // All ports are bound in a pass of their own. A node may come before the port it reads
    // through, and in a single pass it would be read while that port was still unbound.
    document->for_each_node([](INode* node) {
        check(node != nullptr);
        if (node->get_interface_kind() == interface_kind::IPort)
            (void)static_cast<IPort&>(*node).bind(std::span(device_memory()), 0);
    });
    // The first pass has already checked each node for null, so this one can dereference it.
    document->for_each_node([](INode* node) { read_node(*node); });
    (void)document->get_root_category();
    (void)document->poll(1000);
    return 0;
}
