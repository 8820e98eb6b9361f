// The emulated camera's file-access device: the effect of each executed operation.
#include "usb_camera/file_access_device.h"

#include <algorithm>
#include <cstring>

#include "usb_camera/u3v_protocol.h"

namespace usb_camera {

// Emulates the camera's file device on top of the register space: the host fills in the selector,
// length and buffer registers, then writes 1 to the execute register, and the callback mapped here
// carries out the selected operation. The outcome goes back through the status, file size and
// result registers, which the host reads afterwards. Files and the operation log are public so
// that a test can fill and inspect them, while one open flag is kept for the whole device.
void file_access_device::lay_out(register_space& memory)
{
    using namespace u3v;
    open_ = false;
    memory.add_block(layout::file_access_base, file_access::block_size);
    for (uint64_t address : {file_access::file_selector, file_access::operation_selector, file_access::access_length,
                             file_access::access_offset})
        memory.add_register(address, 4);
    memory.add_register(file_access::access_buffer, file_access::buffer_length);
    // The callback keeps this device and the memory by reference, so both must outlive the
    // mapping. Writing a value other than 1 succeeds and does nothing.
    memory.add_register(file_access::operation_execute, 4, [this, &memory](std::span<const uint8_t> value) {
        uint32_t command = 0;
        std::memcpy(&command, value.data(), std::min<size_t>(4, value.size()));
        return command == 1 ? execute(memory) : u3v::status::success;
    }, false);
}

uint16_t file_access_device::execute(register_space& memory)
{
    using namespace u3v;
    const uint32_t file = memory.get<uint32_t>(file_access::file_selector);
    const uint32_t operation = memory.get<uint32_t>(file_access::operation_selector);
    const uint32_t length =
        std::min<uint32_t>(memory.get<uint32_t>(file_access::access_length), file_access::buffer_length);
    // Indexing creates an empty file for an index not seen before, so a host can open and write a
    // file the test never set up.
    auto& content = files[file];
    bool ok = true;
    switch (operation) {
    case file_access::open:
        operations.push_back("Open:" + std::to_string(file));
        // Opening twice fails the second time but leaves the device open.
        ok = !open_;
        open_ = true;
        break;
    case file_access::close:
        operations.emplace_back("Close");
        ok = open_;
        open_ = false;
        break;
    case file_access::read: {
        operations.push_back("Read(" + std::to_string(length) + ")");
        // Bounded by the file here and by the buffer through length, so the copy stays inside
        // both.
        const auto count = std::min<size_t>(length, content.size());
        auto buffer = memory.bytes(file_access::access_buffer, file_access::buffer_length);
        std::copy_n(content.begin(), count, buffer.begin());
        ok = open_;
        break;
    }
    case file_access::write: {
        operations.push_back("Write(" + std::to_string(length) + ")");
        auto buffer = memory.bytes(file_access::access_buffer, file_access::buffer_length);
        if (open_)
            content.assign(buffer.begin(), buffer.begin() + length);
        ok = open_;
        break;
    }
    case file_access::erase:
        operations.emplace_back("Delete");
        if (open_)
            content.clear();
        ok = open_;
        break;
    default:
        operations.push_back("Unknown(" + std::to_string(operation) + ")");
        ok = false;
        break;
    }
    memory.set<uint32_t>(file_access::operation_status, ok ? 0 : 1);
    // Taken after the operation, so a write or erase shows its new size.
    memory.set<uint32_t>(file_access::file_size, static_cast<uint32_t>(files[file].size()));
    memory.set<uint32_t>(file_access::operation_result, ok ? length : 0);
    return status::success;
}

} // namespace usb_camera
