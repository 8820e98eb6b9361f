// A colour camera held in memory for the software-property tests: its
// description (balance-ratio channels, optional default matrix, file access),
// its registers as plain memory, a real property block, and a client's view
// of the served document bound to the host's client path.
#pragma once

#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iport.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace software_prop_test {

// ratio(), set_ratio(), selector() and set_selector() use these two addresses directly. They must
// match the literals in the XML template, and they do not follow other addresses passed to
// colour_camera_xml().
constexpr std::uint64_t selector_address = 0x200;
constexpr std::uint64_t ratio_address = 0x210; // three floats, one per channel

// Takes the lowest four bits each round and puts their digit in front, so 0x210 grows as "0",
// "10", "210". The loop body runs before its test, which makes address 0 come out as "0x0" and not
// a bare "0x".
inline std::string hex_address(std::uint64_t address)
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[address & 0xF]);
        address >>= 4;
    } while (address != 0);
    return "0x" + text;
}

/// The balance-ratio registers lie at `selector_at` and `ratio_at` (three floats).
inline std::string colour_camera_xml(std::string_view extra_nodes = {}, std::uint64_t selector_at = selector_address,
                                     std::uint64_t ratio_at = ratio_address)
{
    // BalanceRatioReg adds 4 times the selector's value to its address, so Blue (2) lands at 0x210
    // + 8 = 0x218. Both registers are NoCache, so a change made straight in memory is seen by the
    // next read through the document. `extra_nodes` goes in after the built-in nodes and just
    // before the port.
    std::string text = std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Colour" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard"><pFeature>AnalogControl</pFeature><pFeature>PayloadSize</pFeature></Category>
  <Category Name="AnalogControl" NameSpace="Standard"><pFeature>BalanceRatioSelector</pFeature><pFeature>BalanceRatio</pFeature></Category>
  <Integer Name="PayloadSize" NameSpace="Standard"><Value>1000</Value></Integer>
  <Integer Name="ColourAvailable"><Value>1</Value></Integer>
  <Enumeration Name="BalanceRatioSelector" NameSpace="Standard">
    <EnumEntry Name="Red"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Green"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Blue"><Value>2</Value></EnumEntry>
    <pValue>BalanceRatioSelectorReg</pValue>
  </Enumeration>
  <IntReg Name="BalanceRatioSelectorReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Float Name="BalanceRatio" NameSpace="Standard"><pValue>BalanceRatioReg</pValue><Min>0.5</Min><Max>4.0</Max></Float>
  <FloatReg Name="BalanceRatioReg"><Address>0x210</Address><pIndex Offset="4">BalanceRatioSelectorReg</pIndex><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></FloatReg>
)") + std::string(extra_nodes) +
           R"(  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
    // The search is for the exact text of the template's addresses. If a literal above is edited
    // without its twin here, nothing matches and the requested address is silently ignored. Just
    // the first match is replaced.
    for (const auto& [from, to] : {std::pair{std::string("<Address>0x200</Address>"), hex_address(selector_at)},
                                   std::pair{std::string("<Address>0x210</Address>"), hex_address(ratio_at)}})
        if (const auto at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), "<Address>" + to + "</Address>");
    return text;
}

class colour_camera final : public gds_service::device_with_software_props_base {
public:
    explicit colour_camera(std::string xml, const gds_service::software_prop::software_prop_factories& factories)
        : device_with_software_props_base("colour camera",
                                          gds_service::device_property_block::create("orv-test", "colour").value(),
                                          factories),
          xml_(std::move(xml))
    {
        // The memory starts zeroed, and a ratio of 0 would lie below the description's minimum of
        // 0.5, so each channel gets a valid neutral value first.
        for (int channel = 0; channel < 3; ++channel)
            set_ratio(channel, 1.0F);
    }
    // The thread has to stop while this object is still whole. Once this body ends, the memory,
    // its mutex and the overrides of this class are gone, and a thread still running could reach
    // them.
    ~colour_camera() override { stop_notify_thread(); }

    gds_ipc_interface::device_info get_device_info() const override { return {}; }
    std::string_view get_log_id() const override { return "|colour camera|"; }

    // `channel` is 0 to 2 and is not checked. Channel 2 reads the four bytes at 0x218, the same
    // place the document reaches with the selector on Blue, but without touching the selector.
    float ratio(int channel)
    {
        float value = 0;
        std::lock_guard lock(memory_mutex_);
        std::memcpy(&value, memory_.data() + ratio_address + 4 * channel, 4);
        return value;
    }
    void set_ratio(int channel, float value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + ratio_address + 4 * channel, &value, 4);
    }
    std::uint32_t selector()
    {
        std::uint32_t value = 0;
        std::lock_guard lock(memory_mutex_);
        std::memcpy(&value, memory_.data() + selector_address, 4);
        return value;
    }
    // Changes the register without going through write(), as if the camera had moved its own
    // selector.
    void set_selector(std::uint32_t value)
    {
        std::lock_guard lock(memory_mutex_);
        std::memcpy(memory_.data() + selector_address, &value, 4);
    }

    expected<std::uint64_t> read(std::uint64_t address, std::span<std::byte> buffer, std::uint32_t,
                                 std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        // The size is compared with what is left after `address`, because adding the two could
        // wrap for a huge address. The first test keeps the subtraction from going below zero.
        // Four bytes at 0xFFE are refused since two remain, while an empty read at 0x1000 passes.
        if (address > memory_.size() || buffer.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(buffer.data(), memory_.data() + address, buffer.size());
        return buffer.size();
    }
    expected<std::uint64_t> write(std::uint64_t address, std::span<const std::byte> data, std::uint32_t,
                                  std::uint64_t) override
    {
        std::lock_guard lock(memory_mutex_);
        // Same bounds rule as read(). A write that does not fit is refused whole, so no part of it
        // reaches the memory.
        if (address > memory_.size() || data.size() > memory_.size() - address)
            return std::unexpected(std::make_error_code(std::errc::bad_address));
        std::memcpy(memory_.data() + address, data.data(), data.size());
        return data.size();
    }

    // Counts the calls to on_auto_values_written(). It is atomic, so a test can poll it without a
    // lock while another thread counts up.
    std::atomic<int> passes{0};

protected:
    std::error_code set_actual_device_mode(gds_service::access_mode) override { return {}; }
    std::error_code init_genicam_url_info_list() override
    {
        // The span points into `xml_` and copies nothing, which is why the text is kept as a
        // member for the camera's whole life.
        const auto* data = reinterpret_cast<const std::byte*>(xml_.data());
        return assemble_device_document({data, data + xml_.size()}, {1, 1, 1, 0, 0});
    }
    void on_auto_values_written() override { ++passes; }

private:
    std::string xml_;
    // Guards `memory_`. It is not recursive, so code holding it must not call the accessors,
    // read() or write().
    std::mutex memory_mutex_;
    // The accessors do no bounds check and rely on this size covering the last ratio, which ends
    // at 0x21C.
    std::vector<std::byte> memory_ = std::vector<std::byte>(0x1000);
};

/// A client's port: every access takes the host's client path.
class client_port final : public GenICam::IDevicePort {
public:
    // Keeps a reference, so the device must outlive the port and any document bound to it.
    explicit client_port(gds_service::device_with_software_props_base& device) : device_(device) {}
    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t flags) override
    {
        auto read = device_.read_mem(address, destination.size(), flags, 0);
        if (!read)
            return std::unexpected(read.error());
        // Copies as many bytes as the device returned and reports that count. The call relies on
        // the device returning no more than was asked for.
        std::memcpy(destination.data(), read->data(), read->size());
        return read->size();
    }
    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override
    {
        auto written = device_.write_mem(address, source, flags, 0);
        // The byte count of a successful write is dropped, as this interface reports just an error
        // code, empty on success.
        return written ? std::error_code() : written.error();
    }

private:
    gds_service::device_with_software_props_base& device_;
};

} // namespace software_prop_test
