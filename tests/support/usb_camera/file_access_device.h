// A camera's file-access device as a host sees it through GenCP: selector,
// operation and execute registers, a status, the file size and an access
// buffer. It keeps its files by index and records every executed operation,
// so a test can compare the host's sequence with what the camera saw.
//
// Owned by one camera; used under the testbed lock like the camera's memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "usb_camera/register_space.h"

namespace usb_camera {

class file_access_device {
public:
    /// Maps the device's block and registers into the camera's memory.
    void lay_out(register_space& memory);

    /// "Open:<file>", "Close", "Read(<length>)", "Write(<length>)", "Delete", in order.
    std::vector<std::string> operations;
    /// The files' contents by file-selector value.
    std::map<uint32_t, std::vector<uint8_t>> files;

private:
    uint16_t execute(register_space& memory);

    bool open_ = false;
};

} // namespace usb_camera
