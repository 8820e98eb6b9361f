// A module's GenICam description as the in-process module tests use it: read
// through the port exports, parsed by our parser (which must log nothing) and
// its port node bound to the module's port, then searched by node name.
#pragma once

#include "gentl_producer/gentl_api.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iport.h"

#include "gentl_port_adapter.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace gentl_test {

/// Reads the description of `port`, parses it into `document` and binds `port_node` to `adapter`.
inline void load_module_description(GenTL::PORT_HANDLE port, const char* port_node, std::string& text,
                                    std::unique_ptr<gentl_port_adapter>& adapter,
                                    std::unique_ptr<GenICam::IGenICamDoc>& document)
{
    adapter = std::make_unique<gentl_port_adapter>(&GenTL::GCReadPort, &GenTL::GCWritePort, port);
    text = adapter->read_document(&GenTL::GCGetPortURL);
    ASSERT_FALSE(text.empty());
    {
        const genicam_test::log_capture log;
        document = GenICam::create_genicam_doc(text, 0);
        ASSERT_NE(document, nullptr);
        for (const auto& message : log.messages())
            ADD_FAILURE() << "parser logged: " << message;
    }
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node(port_node)).bind(adapter.get(), 0));
}

/// The node called `name` as a T; throws when there is none of that kind.
template <typename T>
T& find_node(GenICam::IGenICamDoc& document, const char* name)
{
    auto* found = dynamic_cast<T*>(document.find_node(name));
    if (found == nullptr)
        throw std::runtime_error(std::string("no node ") + name);
    return *found;
}

} // namespace gentl_test
