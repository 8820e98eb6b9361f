// A module's GenICam description as a consumer sees it: the document named by
// the port's first URL, read in one port read, parsed by our GenICam parser,
// with its port node bound to the module's port so that features read and
// write through GCReadPort / GCWritePort.
#pragma once

#include "gentl_library.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace gentl_consumer {

class module_document final : public GenICam::IDevicePort {
public:
    /// Reads and parses the description of `port`; `port_node` is its Port node's name.
    static std::expected<std::unique_ptr<module_document>, std::string>
    load(const gentl_library& library, GenTL::PORT_HANDLE port, const std::string& port_node);

    module_document(const gentl_library& library, GenTL::PORT_HANDLE port) : library_(library), port_(port) {}

    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t flags) override;
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override;

    /// The feature's value as text ("<not readable>" when it cannot be read).
    std::string value_text(const std::string& name);
    /// An Integer feature's value.
    std::expected<int64_t, std::string> integer(const std::string& name);
    /// Writes a feature from its text: an Enumeration by entry name, an Integer
    /// or Float by number, a Boolean as true/false/1/0. Empty on success, else why not.
    std::string write_value(const std::string& name, const std::string& value);
    /// Runs a Command feature; false when there is none or it fails.
    bool execute(const std::string& name);

    /// Bytes of the description text.
    size_t text_size() const noexcept { return text_size_; }

private:
    /// The names of the features a user may write or run (near-name suggestions).
    std::vector<std::string> feature_names();
    /// The features that lock `node` through its pIsLocked link, with their
    /// values ("ExposureAuto (Continuous)"); empty when nothing locks it.
    std::string locking_features(GenICam::INode& node);
    /// One line for a write the parser refused: a lock names what locks the
    /// feature, a value out of range names the range.
    std::string refusal_text(GenICam::INode& node, const std::string& value, std::error_code code);

    const gentl_library& library_;
    GenTL::PORT_HANDLE port_;
    std::unique_ptr<GenICam::IGenICamDoc> document_;
    size_t text_size_ = 0;
    /// The producer's text for the last GCWritePort it refused.
    std::string port_refusal_;
};

} // namespace gentl_consumer
