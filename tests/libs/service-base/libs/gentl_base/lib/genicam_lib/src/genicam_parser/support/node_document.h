// Documents of the parser's own node kinds for tests: a fragment of node
// elements is wrapped into a description that also holds the Port "Device",
// and nodes are fetched by name as their typed interface.
#pragma once

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/igenicam_doc.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace genicam_test {

/// The GenICam error code of a value, as the parser returns it.
inline std::error_code code(GenICam::error_value value)
{
    return GenICam::make_error_code(value);
}

/// The fragment inside a RegisterDescription after <Port Name="Device"/>;
/// throws when the text is not well-formed.
std::unique_ptr<GenICam::IGenICamDoc> load_nodes(std::string_view fragment, std::uint16_t options = 0);

/// The node of that name as its typed interface; throws when absent or of another kind.
template <typename I>
I& node(GenICam::IGenICamDoc& document, std::string_view name)
{
    GenICam::INode* found = document.find_node(name);
    auto* typed = found == nullptr ? nullptr : dynamic_cast<I*>(found);
    if (typed == nullptr) {
        throw std::runtime_error("no node of that kind named " + std::string(name));
    }
    return *typed;
}

} // namespace genicam_test
