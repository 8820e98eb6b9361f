// CameraRegisterControl: nodes, registers and the camera accesses behind them.
#include "gds_service/camera_register_gprop.h"

#include "gds_service/device_document_builder.h"
#include "genicam_gen/register_map_builder.h"
#include "genicam_gen/register_map_entries.h"
#include "genicam_gen/value_nodes.h"
#include "genicam_parser/genicam_error_category.h"

#include <cstring>
#include <limits>

namespace gds_service {

namespace {

using GenICam::Access_t;
using GenICam::Visibility_t;

std::error_code genicam_error(GenICam::error_value value)
{
    return GenICam::make_error_code(value);
}

// An atomic integer served as a register: offset 0 only, at least the
// integer's width, the integer in its first bytes (least significant first).
template <class T>
class atomic_value_entry final : public genicam_gen::document_port_registry_entry {
public:
    using value_of = std::atomic<T>& (*)(camera_register_gprop&);
    // The atomic is looked up through a function at every access instead of being bound once,
    // because which client's value is meant depends on the thread that makes the access.
    atomic_value_entry(camera_register_gprop& owner, value_of value) : owner_(owner), value_(value) {}

    // Fills the whole buffer, however long: an 8-byte read of the 32-bit value yields its four
    // bytes, then four zero bytes, and reports 8.
    genicam_gen::port_access_result read(std::uint64_t offset, std::span<std::byte> buffer) const override
    {
        if (const std::error_code error = check(offset, buffer.size()))
            return std::unexpected(error);
        const T value = value_(owner_).load();
        std::memset(buffer.data(), 0, buffer.size());
        std::memcpy(buffer.data(), &value, sizeof(T));
        return buffer.size();
    }
    // Uses only the first sizeof(T) bytes and reports that count, so an 8-byte write to the 32-bit
    // value ignores the last four bytes and returns 4. The method can be const because it changes
    // the owner's atomic, not the entry.
    genicam_gen::port_access_result write(std::uint64_t offset, std::span<const std::byte> data) const override
    {
        if (const std::error_code error = check(offset, data.size()))
            return std::unexpected(error);
        T value{};
        std::memcpy(&value, data.data(), sizeof(T));
        value_(owner_).store(value);
        return sizeof(T);
    }
    // The commands that use the value run as sequences and reach the camera;
    // the value itself is only memory.
    bool reaches_only_memory() const noexcept override { return true; }

private:
    // The length test is what keeps the memcpy calls of read() and write() inside the caller's
    // buffer. Since offset 0 is required, the 64-bit address cannot be accessed as two 4-byte
    // halves: the second half fails on its offset, the first on its length.
    static std::error_code check(std::uint64_t offset, std::size_t length)
    {
        if (offset != 0)
            return genicam_error(GenICam::errors::bad_alignment);
        if (length < sizeof(T))
            return genicam_error(GenICam::errors::invalid_parameter);
        return {};
    }

    camera_register_gprop& owner_;
    value_of value_;
};

template <class Node>
void describe(Node& node, std::string name, std::string display_name, std::string text)
{
    node.Name = std::move(name);
    // Copied before the next line moves `text` away; in the other order the tooltip would be built
    // from a moved-from string.
    node.ToolTip = text;
    node.Description = std::move(text);
    node.DisplayName = std::move(display_name);
    node.Visibility = Visibility_t::Invisible;
}

// The entry is registered with exactly the address and length that assign_address() returned for
// the node, so node and storage stay in step. The entry keeps a reference to `owner`, which
// therefore has to outlive the register map.
template <class T>
void add_atomic_register(genicam_gen::register_map_builder& registers, genicam_gen::register_base& node,
                         camera_register_gprop& owner, typename atomic_value_entry<T>::value_of value)
{
    const auto [address, length] = registers.assign_address(node);
    registers.add_entry(address, length, std::make_unique<atomic_value_entry<T>>(owner, value));
}

// The values of the client whose call runs on this thread.
thread_local camera_register_client_values* current_camera_register_client = nullptr;

// Camera memory from `base` + `offset`; a range that leaves the 64-bit
// address space is refused before the camera is asked. (Its last byte is
// compared, not its end: the end of a range that starts at 0 and fits is
// still within the 64 bits.)
std::error_code checked_address(std::uint64_t base, std::uint64_t offset, std::uint64_t length, std::uint64_t& address)
{
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // The first test proves that base + offset does not wrap, and the second relies on that. With
    // base = top - 3 and offset 0, a length of 4 passes (3 > 3 is false) and a length of 5 is
    // refused (4 > 3). The zero check keeps length - 1 from wrapping, so an empty range passes.
    if (offset > top - base || (length != 0 && length - 1 > top - (base + offset)))
        return genicam_error(GenICam::errors::invalid_parameter);
    address = base + offset;
    return {};
}

} // namespace

// Keeps the address of `values`, not a copy, so they have to outlive the scope. The earlier
// pointer is saved so that scopes can nest.
camera_register_gprop::client_scope::client_scope(camera_register_client_values& values) noexcept
    : previous_(current_camera_register_client)
{
    current_camera_register_client = &values;
}

camera_register_gprop::client_scope::~client_scope()
{
    // Puts back the enclosing scope's values rather than null. Scopes on one thread must therefore
    // end in the reverse order of their start.
    current_camera_register_client = previous_;
}

// Evaluated anew for each access, so the same object serves different clients on different
// threads. The pointer belongs to the thread, not to one object: a scope applies to whichever
// object is accessed on that thread.
camera_register_client_values& camera_register_gprop::current() noexcept
{
    return current_camera_register_client != nullptr ? *current_camera_register_client : own_;
}

// Runs as the command behind CameraRegisterWrite, on the values of the calling thread's client.
// The four bytes go out in the host's memory order: on a little-endian host 0x11223344 is sent as
// 44 33 22 11.
std::error_code camera_register_gprop::camera_write()
{
    camera_register_client_values& values = current();
    const std::uint32_t value = values.value.load();
    std::array<std::byte, 4> bytes{};
    std::memcpy(bytes.data(), &value, bytes.size());
    auto written = port_.write(values.address.load(), bytes, 0, 0);
    return written ? std::error_code() : written.error();
}

std::error_code camera_register_gprop::camera_read()
{
    camera_register_client_values& values = current();
    std::array<std::byte, 4> bytes{};
    auto read = port_.read(values.address.load(), bytes, 0, 0);
    // Returning before the store leaves the client's earlier value in place when the camera read
    // fails.
    if (!read)
        return read.error();
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    values.value.store(value);
    return {};
}

// Builds each feature in two layers: a register node that holds the storage or action, and a
// visible-side node that links to it by name. A register name therefore has to be spelled the same
// in the register, in the link and in pInvalidator.
void camera_register_gprop::add_to(device_document_builder& builder)
{
    auto& generator = builder.generator();
    auto& registers = generator.register_map();

    genicam_gen::IntReg address_reg;
    address_reg.Name = "CameraRegisterAddressRegister";
    address_reg.AccessMode = Access_t::RW;
    // What this register holds depends on the calling client, so a cached number could be another
    // client's address.
    address_reg.Cachable = GenICam::CachingMode_t::NoCache;
    address_reg.Sign = GenICam::Sign_t::Unsigned;
    genicam_gen::set_default_length(address_reg, 8);
    // The lambda captures nothing because value_of is a plain function pointer. It may call the
    // private current() since it is written inside a member function.
    add_atomic_register<std::uint64_t>(registers, generator.add(std::move(address_reg)), *this,
                                       [](camera_register_gprop& owner) -> std::atomic<std::uint64_t>& {
                                           return owner.current().address;
                                       });

    genicam_gen::Integer address;
    describe(address, "CameraRegisterAddress", "Camera Register Address", "Address to use for CameraRegisterRead/Write");
    address.Streamable = GenICam::YesNo_t::No;
    address.Value = genicam_gen::value_or_link<std::int64_t>::from_link("CameraRegisterAddressRegister");
    // The feature is a signed 64-bit integer, so the full signed range is needed to express every
    // address: one with the top bit set appears as a negative number. Counted from this minimum,
    // the increment of 4 admits multiples of 4, such as 0x1000 and 0x1004 but not 0x1002.
    address.Min = genicam_gen::value_or_link<std::int64_t>::from_value(std::numeric_limits<std::int64_t>::min());
    address.Max = genicam_gen::value_or_link<std::int64_t>::from_value(std::numeric_limits<std::int64_t>::max());
    address.Inc = genicam_gen::value_or_link<std::int64_t>::from_value(4);
    address.Representation = GenICam::IntRepresentation_t::HexNumber;
    generator.add(std::move(address));

    // Makes a pair: a write-only one-byte register bound to `command`, and a Command node that
    // writes 1 to it when executed.
    const auto add_command = [&](std::string register_name, std::string name, std::string display_name,
                                 std::string text, genicam_gen::register_command command) {
        genicam_gen::IntReg reg;
        // Copied, not moved, because the link of the Command node below still needs the name.
        reg.Name = register_name;
        reg.AccessMode = Access_t::WO;
        genicam_gen::set_default_length(reg, 1);
        registers.add_command(generator.add(std::move(reg)), std::move(command));
        genicam_gen::Command feature;
        describe(feature, std::move(name), std::move(display_name), std::move(text));
        feature.Value = genicam_gen::value_or_link<std::int64_t>::from_link(std::move(register_name));
        feature.CommandValue = genicam_gen::value_or_link<std::int64_t>::from_value(1);
        generator.add(std::move(feature));
    };
    add_command("CameraRegisterWriteRegister", "CameraRegisterWrite", "Camera Register Write",
                "Write the contents of 'CameraRegisterValue' at the address of 'CameraRegisterAddress'.",
                [this] { return camera_write(); });
    add_command("CameraRegisterReadRegister", "CameraRegisterRead", "Camera Register Read",
                "Read the camera register at 'CameraRegisterAddress' into 'CameraRegisterValue'.",
                [this] { return camera_read(); });

    genicam_gen::IntReg value_reg;
    value_reg.Name = "CameraRegisterValueRegister";
    value_reg.AccessMode = Access_t::RW;
    value_reg.Sign = GenICam::Sign_t::Unsigned;
    genicam_gen::set_default_length(value_reg, 4);
    add_atomic_register<std::uint32_t>(registers, generator.add(std::move(value_reg)), *this,
                                       [](camera_register_gprop& owner) -> std::atomic<std::uint32_t>& {
                                           return owner.current().value;
                                       });

    genicam_gen::Integer value;
    describe(value, "CameraRegisterValue", "Camera Register Value",
             "Contains the last value read by 'CameraRegisterRead' or the value to write for 'CameraRegisterWrite'.");
    // Both commands invalidate the value, so that after CameraRegisterRead a client sees the
    // number just fetched and not one cached before it.
    value.pInvalidator = {{"CameraRegisterReadRegister"}, {"CameraRegisterWriteRegister"}};
    value.Streamable = GenICam::YesNo_t::No;
    value.Value = genicam_gen::value_or_link<std::int64_t>::from_link("CameraRegisterValueRegister");
    value.Min = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    // The largest number that fits the 4-byte unsigned register, 2^32 - 1.
    value.Max = genicam_gen::value_or_link<std::int64_t>::from_value(4294967295);
    value.Representation = GenICam::IntRepresentation_t::HexNumber;
    generator.add(std::move(value));

    genicam_gen::Register space;
    describe(space, "CameraRegisterAddressSpace", "Camera Register Address Space",
             "Reads or writes the data blob into the camera registers starting at 'CameraRegisterAddress'.");
    space.AccessMode = Access_t::RW;
    genicam_gen::set_default_length(space, address_space_length);
    // A window onto the camera: a client's access of it is served as an
    // access of the camera's own registers (one transfer at a time, with the
    // client's timeout), never as a sequence that holds the camera alone.
    registers.add_camera_window(
        generator.add(std::move(space)),
        [this](std::uint64_t offset, std::uint64_t length) -> std::expected<std::uint64_t, std::error_code> {
            // The client's address is read at each access, so setting CameraRegisterAddress moves
            // the window: with address 0x2000, offset 0x10 leads to 0x2010. A range that would
            // wrap past 64 bits ends here with invalid_parameter.
            std::uint64_t camera_address = 0;
            if (const std::error_code error = checked_address(this->address(), offset, length, camera_address))
                return std::unexpected(error);
            return camera_address;
        },
        [this](std::uint64_t at, std::span<std::byte> buffer) {
            // `at` goes to the port unchanged: it has to be a camera address already, not an
            // offset into the window. The same holds for the write below.
            auto read = port_.read(at, buffer, 0, 0);
            return read ? std::error_code() : read.error();
        },
        [this](std::uint64_t at, std::span<const std::byte> data) {
            auto written = port_.write(at, data, 0, 0);
            return written ? std::error_code() : written.error();
        });

    genicam_gen::Category category;
    describe(category, "CameraRegisterControl", "Camera Register Control",
             "Controls to directly access the camera registers.");
    // These strings must match the names given to the nodes above, since the category refers to
    // its features by name.
    for (const char* feature : {"CameraRegisterAddress", "CameraRegisterValue", "CameraRegisterRead",
                                "CameraRegisterWrite", "CameraRegisterAddressSpace"})
        category.add_feature({feature});
    generator.add(std::move(category));
    // Without a root category the nodes are still added, but the category is not listed under a
    // root.
    if (auto* root = generator.root_category())
        root->add_feature({"CameraRegisterControl"});
}

} // namespace gds_service
