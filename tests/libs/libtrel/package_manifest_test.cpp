// Manifest readers: package info, plans for one product, ports, and the
// exact texts of malformed manifests.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "firmware_camera/status_printer.h"
#include "libtrel/firmware_update/device_port_eeprom.h"
#include "libtrel/firmware_update/device_port_flash.h"
#include "libtrel/firmware_update/device_port_i2c_machxo3.h"
#include "libtrel/firmware_update/package_manifest.h"

namespace {

using libtrel::firmware_update::DevicePortFlash;
using libtrel::firmware_update::package_files;
using libtrel::firmware_update::package_limits;
using libtrel::firmware_update::read_package_for_product;
using libtrel::firmware_update::read_package_info;
using libtrel::firmware_update::upload_status;

using bytes = std::vector<std::uint8_t>;

bytes as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Takes the other members by value and adds the manifest to that copy. emplace does not overwrite,
// so a manifest.xml already among the members would be kept instead of the given text.
package_files with_manifest(const std::string& manifest, package_files members = {}) {
    members.emplace("manifest.xml", as_bytes(manifest));
    return members;
}

// The default ports, one of each type. Upload groups refer to them by Name through their
// Destination. The flash has 0x400000 / 0x10000 = 64 erase blocks, which the tests on shared
// blocks count on.
const std::string ports_xml = R"(<DevicePorts>
    <DevicePort Type="Flash" Name="flash">
      <PortConfiguration BaseAddress="0x100" Length="0x400000" BlockSize="0x10000"
                         UnlockAddress="0x1000" UnlockCode="0xA5A5" EraseAddress="0x1004"/>
    </DevicePort>
    <DevicePort Type="EEPROM" Name="eeprom"/>
    <DevicePort Type="I2CMachXO3" Name="fpga"/>
  </DevicePorts>)";

// Wraps upload groups in a manifest that serves one model, 2497 (0x9C1). The version argument is
// the whole attribute, not just its value, so a test can pass any text there.
std::string manifest_with(const std::string& groups, const std::string& ports = ports_xml,
                          const std::string& version = R"(FirmwareVersion="42")") {
    return "<FirmwarePackage " + version + "><DeviceTypes><DeviceType ProductID=\"2497\" Description=\"Cam A\">" +
           groups + "</DeviceType></DeviceTypes>" + ports + "</FirmwarePackage>";
}

TEST(ReadPackageInfo, VersionAndModels) {
    // The package element sits two levels below the root, so it has to be found at any depth. The
    // three models cover a hexadecimal id, a decimal one and a missing one.
    const auto files = with_manifest(R"(<Root><Deep><FirmwarePackage FirmwareVersion="7">
        <DeviceTypes><DeviceType ProductID="0x10" Description="Hex id"/>
        <DeviceType ProductID="2497" Description="Cam A"/><DeviceType Description="No id"/></DeviceTypes>
        </FirmwarePackage></Deep></Root>)");
    const auto info = read_package_info(files);
    // error() is meaningful only on a failed result. That holds here, because the streamed message
    // is evaluated only when the assertion fails.
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->family, "trel");
    EXPECT_EQ(info->firmware_version, 7u);
    using types = std::vector<usbfirmware_update::device_type_info>;
    // Models keep their order in the manifest, "0x10" is read as 16, and a model without ProductID
    // is listed with id 0 rather than refused.
    EXPECT_EQ(info->device_types, (types{{16, "Hex id"}, {2497, "Cam A"}, {0, "No id"}}));
}

// The two readers differ in strictness. Package info turns both "-1" and "abc" into version 0 and
// succeeds, whereas the plan refuses the negative number but still accepts the text without
// digits.
TEST(ReadPackageInfo, VersionConversions) {
    struct row {
        const char* version;
        std::uint32_t info_version;
        bool plan_ok;
    };
    for (const auto& r : {row{"-1", 0, false}, row{"abc", 0, true}, row{"12", 12, true}}) {
        const auto files =
            with_manifest(manifest_with("", ports_xml, std::string{"FirmwareVersion=\""} + r.version + "\""));
        // The manifest has no upload groups, which neither reader treats as an error, so the
        // version text alone decides the outcome of each row.
        const auto info = read_package_info(files);
        ASSERT_TRUE(info) << r.version;
        EXPECT_EQ(info->firmware_version, r.info_version) << r.version;
        const auto plan = read_package_for_product(files, 2497);
        EXPECT_EQ(plan.has_value(), r.plan_ok) << r.version;
        if (!r.plan_ok) {
            EXPECT_EQ(plan.error(), (upload_status{-3, "manifest.xml invalid version info"}));
        }
    }
}

TEST(ReadPackageInfo, MalformedManifests) {
    struct row {
        const char* name;
        package_files files;
        std::string message;
    };
    // The name must match exactly, so a manifest.xml inside a folder does not count, and an empty
    // one gives the same text as a missing one. In the unfinished tag, offset 15 is the last of
    // its 16 characters. A model without Description is an error here, although one without
    // ProductID is not.
    const std::vector<row> rows = {
        {"no manifest", {{"images/manifest.xml", as_bytes("<FirmwarePackage FirmwareVersion=\"1\"/>")}},
         "Failed to extract manifest.xml from archive."},
        {"empty manifest", with_manifest(""), "Failed to extract manifest.xml from archive."},
        {"not XML", with_manifest("<FirmwarePackage"), "Failed to parse manifest.xml. Err: Error parsing start element tag, @ 15"},
        {"no version", with_manifest("<FirmwarePackage/>"), "manifest.xml missing version info"},
        {"model without description",
         with_manifest(R"(<FirmwarePackage FirmwareVersion="1"><DeviceTypes><DeviceType ProductID="1"/></DeviceTypes></FirmwarePackage>)"),
         "Failed to parse '//FirmwarePackage/DeviceTypes/DeviceType'"},
    };
    for (const auto& r : rows) {
        const auto info = read_package_info(r.files);
        ASSERT_FALSE(info) << r.name;
        EXPECT_EQ(info.error(), (upload_status{-3, r.message})) << r.name;
    }
}

TEST(ReadPackageForProduct, MalformedManifests) {
    // A template with the placeholder %B for the block size. The other attributes are valid
    // numbers, so only the block size can make the port fail.
    const std::string flash_only = R"(<DevicePorts><DevicePort Type="Flash" Name="flash">
        <PortConfiguration BaseAddress="0x100" Length="1" BlockSize="%B" UnlockAddress="1" UnlockCode="1"
                           EraseAddress="2"/></DevicePort></DevicePorts>)";
    const auto with_block = [&](const std::string& block) {
        // Works on a copy, so the template still holds its placeholder for the next call. If the
        // placeholder were gone, find would return npos and replace would throw.
        auto ports = flash_only;
        ports.replace(ports.find("%B"), 2, block);
        return ports;
    };
    const std::string prefix = "Failed to parse 'manifest.xml'. Error: ";
    struct row {
        const char* name;
        package_files files;
        upload_status expected;
    };
    // A missing manifest is reported as a parse error at offset 0, unlike in the package info
    // reader. Port types are case-sensitive, so "flash" is unknown. The rows with bad ports have
    // no groups, so ports are checked even when nothing is sent to them. "stoull" is the text of
    // the standard conversion's exception, and 0x100000000 is 2^32, one more than 32 bits can
    // hold. A U32 item has four bytes and so cannot fit a Length of 2.
    const std::vector<row> rows = {
        {"no manifest", {}, {-3, "Failed to parse manifest.xml. Err: No document element found, @ 0"}},
        {"no version", with_manifest("<FirmwarePackage/>"), {-3, "manifest.xml missing version info"}},
        {"unknown port type",
         with_manifest(manifest_with("", R"(<DevicePorts><DevicePort Type="flash" Name="x"/></DevicePorts>)")),
         {-3, prefix + "Unexpected port_type"}},
        {"group without version",
         with_manifest(manifest_with(R"(<UploadGroup Name="g" Destination="eeprom"/>)")),
         {-3, prefix + "Upload group does not specify version"}},
        {"unknown destination",
         with_manifest(manifest_with(R"(<UploadGroup Name="g" Version="1" Destination="nowhere"/>)")),
         {-3, prefix + "DevicePort not found"}},
        {"upload without data",
         with_manifest(manifest_with(R"(<UploadGroup Version="1" Destination="eeprom"><Upload Offset="4"/></UploadGroup>)")),
         {-3, prefix + "Did not find a valid data element in <Upload/> item"}},
        {"data longer than Length",
         with_manifest(manifest_with(R"(<UploadGroup Version="1" Destination="eeprom"><Upload U32="1" Length="2"/></UploadGroup>)")),
         {-3, prefix + "Upload data item is larger than the specified upload length"}},
        {"missing required flash attribute",
         with_manifest(manifest_with("", R"(<DevicePorts><DevicePort Type="Flash" Name="f"><PortConfiguration BaseAddress="1"/></DevicePort></DevicePorts>)")),
         {-3, prefix + "stoull"}},
        {"unconvertible flash attribute", with_manifest(manifest_with("", with_block("big"))), {-3, prefix + "stoull"}},
        {"flash block size 0", with_manifest(manifest_with("", with_block("0"))),
         {-3, prefix + "Flash BlockSize must not be 0"}},
        {"flash block size beyond 32 bits", with_manifest(manifest_with("", with_block("0x100000000"))),
         {-3, prefix + "PortConfiguration BlockSize does not fit in 32 bits"}},
        {"file not in the package",
         with_manifest(manifest_with(R"(<UploadGroup Version="1" Destination="eeprom"><Upload File="gone.bin"/></UploadGroup>)")),
         {-3, prefix + "Upload file 'gone.bin' is not in the package"}},
        {"empty file name",
         with_manifest(manifest_with(R"(<UploadGroup Version="1" Destination="eeprom"><Upload File=""/></UploadGroup>)")),
         {-3, prefix + "Upload file '' is not in the package"}},
        {"file is a folder",
         with_manifest(manifest_with(R"(<UploadGroup Version="1" Destination="eeprom"><Upload File="img/"/></UploadGroup>)"),
                       {{"img/", {}}}),
         {-3, prefix + "Upload file 'img/' in the package is empty"}},
        {"model not served", with_manifest(manifest_with("")), {-4, "Failed to find firmware for product-id: 9C2"}},
    };
    for (const auto& r : rows) {
        // The name is compared as a std::string because comparing two C strings would compare
        // pointers. 0x9C2 is 2498, one above the model served, and the expected message prints it
        // as hexadecimal without a prefix. Every other row asks for the served model, so its own
        // defect is what fails.
        const auto id = std::string{r.name} == "model not served" ? 0x9C2 : 2497;
        const auto plan = read_package_for_product(r.files, id);
        ASSERT_FALSE(plan) << r.name;
        EXPECT_EQ(plan.error(), r.expected) << r.name;
    }
}

TEST(ReadPackageForProduct, UploadItems) {
    struct row {
        const char* name;
        std::string upload;
        bytes expected;
        std::uint32_t offset;
    };
    // Data is filled with zeros up to Length and then to a multiple of four bytes: "abc" becomes 4
    // bytes, Length 6 becomes 8, and the 5-byte file becomes 8. When an item names both a File and
    // a String, the file is used. Entities are decoded before the bytes are taken, so the escaped
    // text is two characters long. Without an Offset the item starts at 0.
    const std::vector<row> rows = {
        {"U32 little-endian", R"(<Upload U32="0x12345678"/>)", {0x78, 0x56, 0x34, 0x12}, 0},
        {"String padded", R"(<Upload String="abc" Offset="16"/>)", {'a', 'b', 'c', 0}, 16},
        {"String with Length", R"(<Upload String="abc" Length="8"/>)", {'a', 'b', 'c', 0, 0, 0, 0, 0}, 0},
        {"Length padded to words", R"(<Upload U32="1" Length="6"/>)", {1, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"File before String", R"(<Upload String="no" File="img/a.bin"/>)", {9, 8, 7, 6, 5, 0, 0, 0}, 0},
        {"escaped String", R"(<Upload String="&lt;&amp;"/>)", {'<', '&', 0, 0}, 0},
    };
    for (const auto& r : rows) {
        // Each manifest holds one group with one item. The file is in the package for all rows,
        // though only one of them names it.
        const auto files = with_manifest(
            manifest_with(R"(<UploadGroup Name="g" Version="1" Destination="eeprom">)" + r.upload + "</UploadGroup>"),
            {{"img/a.bin", {9, 8, 7, 6, 5}}});
        const auto plan = read_package_for_product(files, 2497);
        ASSERT_TRUE(plan) << r.name << ": " << plan.error().message;
        // Both sizes are asserted and not merely expected, because the lines after them index the
        // first element.
        ASSERT_EQ(plan->groups.size(), 1u);
        ASSERT_EQ(plan->groups[0].items.size(), 1u);
        EXPECT_EQ(plan->groups[0].items[0].data, r.expected) << r.name;
        EXPECT_EQ(plan->groups[0].items[0].offset, r.offset) << r.name;
    }
}

TEST(ReadPackageForProduct, GroupsThatShareAFlashEraseBlockAreRefused) {
    // Each flash group erases the blocks it touches before writing, so a later
    // group in one of an earlier group's blocks would wipe it: such a package
    // is refused when it is read, before the camera is touched. Blocks are
    // 0x10000 bytes (ports_xml).
    const auto group = [](const char* name, const char* port, const std::string& uploads) {
        return fmt::format(R"(<UploadGroup Name="{}" Version="1" Destination="{}">{}</UploadGroup>)", name, port,
                           uploads);
    };
    // Builds an item whose 4-byte value is stretched with zeros to the given length. Offset and
    // length are passed as text, so they reach the manifest exactly as a row writes them.
    const auto word_at = [](const char* offset, const char* length = "4") {
        return fmt::format(R"(<Upload U32="1" Offset="{}" Length="{}"/>)", offset, length);
    };
    // The common start of each refusal. The rows append the two group names, the block address and
    // the port, so the full text is compared.
    const std::string refused = "Failed to parse 'manifest.xml'. Error: Upload groups ";
    // The flash of ports_xml once more under another name (and with smaller
    // blocks), and a second flash behind other registers.
    const std::string two_names = R"(<DevicePorts>
        <DevicePort Type="Flash" Name="flash">
          <PortConfiguration BaseAddress="0x100" Length="0x400000" BlockSize="0x10000"
                             UnlockAddress="0x1000" UnlockCode="0xA5A5" EraseAddress="0x1004"/>
        </DevicePort>
        <DevicePort Type="Flash" Name="boot">
          <PortConfiguration BaseAddress="0x100" Length="0x400000" BlockSize="0x1000"
                             UnlockAddress="0x1000" UnlockCode="0xA5A5" EraseAddress="0x1004"/>
        </DevicePort>
        <DevicePort Type="Flash" Name="other">
          <PortConfiguration BaseAddress="0x200" Length="0x400000" BlockSize="0x10000"
                             UnlockAddress="0x2000" UnlockCode="0xA5A5" EraseAddress="0x2004"/>
        </DevicePort>
        <DevicePort Type="EEPROM" Name="eeprom"/>
      </DevicePorts>)";
    struct row {
        const char* name;
        std::string groups;
        std::string error; // empty: the plan is accepted
        // Defaults to the single-flash ports, so only the rows about several flash ports need to
        // name theirs.
        std::string ports = ports_xml;
    };
    // With two block sizes, the address named is where the erased ranges start to overlap. Main's
    // word at 0x20000 erases up to 0x2FFFF and Boot's at 0x2F000 erases a 0x1000 block inside
    // that, hence 0x2f000. An item counts by all its bytes: 8 bytes at 0x2FFFC end at 0x30003, and
    // 0x10008 bytes at 0x20000 end at 0x30007, so both reach block 0x30000. Groups are named in
    // manifest order, even with another group between them. Items of one group may share a block,
    // and EEPROM groups may reuse an offset.
    const std::vector<row> rows = {
        {"two names of one flash",
         group("Boot", "boot", word_at("0x30000")) + group("Main", "flash", word_at("0x3FFFC")),
         refused + "'Boot' and 'Main' both write into erase block 0x30000 of the flash that ports 'boot' and "
                   "'flash' both name: erasing it for one would wipe the other",
         two_names},
        {"a small block of one name inside a large block of the other",
         group("Main", "flash", word_at("0x20000")) + group("Boot", "boot", word_at("0x2F000")),
         refused + "'Main' and 'Boot' both write into erase block 0x2f000 of the flash that ports 'flash' and "
                   "'boot' both name: erasing it for one would wipe the other",
         two_names},
        {"two names of one flash, separate blocks",
         group("Boot", "boot", word_at("0x30000")) + group("Main", "flash", word_at("0x40000")), "", two_names},
        {"the same offsets on two flashes",
         group("Main", "flash", word_at("0x30000")) + group("Other", "other", word_at("0x30000")), "", two_names},
        {"the second group's item ends in a block of the first",
         group("Boot", "flash", word_at("0x0") + word_at("0x30000")) +
             group("Main", "flash", word_at("0x10000") + word_at("0x2FFFC", "8")),
         refused + "'Boot' and 'Main' both write into erase block 0x30000 of flash port 'flash': erasing it for one "
                   "would wipe the other"},
        {"a long item of the first reaches into the second's block",
         group("Main", "flash", word_at("0x20000", "0x10008")) + group("Data", "flash", word_at("0x3FFF0")),
         refused + "'Main' and 'Data' both write into erase block 0x30000 of flash port 'flash': erasing it for one "
                   "would wipe the other"},
        {"the group named first writes the higher addresses",
         group("A", "flash", word_at("0x30000")) + group("B", "flash", word_at("0x0")) +
             group("C", "flash", word_at("0x3FFFC")),
         refused + "'A' and 'C' both write into erase block 0x30000 of flash port 'flash': erasing it for one would "
                   "wipe the other"},
        {"neighbouring blocks", group("A", "flash", word_at("0xFFFC")) + group("B", "flash", word_at("0x10000")), ""},
        {"one group's items share a block", group("A", "flash", word_at("0x0") + word_at("0x8")), ""},
        {"the same offsets on other ports",
         group("A", "flash", word_at("0x0")) + group("B", "eeprom", word_at("0x0")) +
             group("C", "eeprom", word_at("0x0")),
         ""},
    };
    for (const auto& r : rows) {
        // The plan is refused by the read itself, so no camera takes part in this test.
        const auto plan = read_package_for_product(with_manifest(manifest_with(r.groups, r.ports)), 2497);
        if (r.error.empty()) {
            EXPECT_TRUE(plan) << r.name << ": " << plan.error().message;
        } else {
            ASSERT_FALSE(plan) << r.name;
            EXPECT_EQ(plan.error(), (upload_status{-3, r.error})) << r.name;
        }
    }
}

TEST(ReadPackageForProduct, PlanFieldsAndSharedPorts) {
    // Covers choices between duplicates as well as number formats. The model appears twice, first
    // without a Description, and the port name "flash" is used twice with different types.
    const auto files = with_manifest(
        R"(<FirmwarePackage FirmwareVersion="300"><DeviceTypes>
             <DeviceType ProductID="2497"><UploadGroup Version="9" Destination="eeprom"/></DeviceType>
             <DeviceType ProductID="2497" Description="Cam A">
               <UploadGroup Name="main" Version="1.2" Destination="flash" VersionCheckRegister="0x4C52544300000040"
                            DefinesDeviceType="yes"><Upload U32="5"/></UploadGroup>
               <UploadGroup Name="again" Version="2" Destination="flash"/>
               <UploadGroup Name="fpga" Version="3" Destination="fpga"/>
             </DeviceType></DeviceTypes>
           <DevicePorts>
             <DevicePort Type="Flash" Name="flash"><PortConfiguration BaseAddress="0x100" Length="010" BlockSize="4096"
               UnlockAddress="0x4C52544400000000" UnlockCode="0xA5A5" EraseAddress="0x1004" Crc32LengthAddress="0x77"
               Crc32ResultAddress="junk"/></DevicePort>
             <DevicePort Type="EEPROM" Name="flash"/>
             <DevicePort Type="I2CMachXO3" Name="fpga"/>
           </DevicePorts></FirmwarePackage>)");
    // 0x109C1 is 0x10000 + 0x9C1, so its low 16 bits equal the served id 2497. It must not match,
    // which shows that the id is compared at full width.
    const auto plan = read_package_for_product(files, 0x109C1 + 0);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "Failed to find firmware for product-id: 109C1");

    const auto found = read_package_for_product(files, 2497);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->firmware_version, 300u);
    EXPECT_EQ(found->product_id, 2497);
    EXPECT_EQ(found->description, "Cam A");
    // Three groups mean that the second entry for this model was taken. The first one has no
    // Description and would have given a single group.
    ASSERT_EQ(found->groups.size(), 3u);
    const auto& main = found->groups[0];
    EXPECT_EQ(main.name, "main");
    // A group's version stays text, so "1.2" is not turned into a number. The package version
    // above is numeric.
    EXPECT_EQ(main.version, "1.2");
    EXPECT_EQ(main.version_check_register, 0x4C52544300000040u);
    EXPECT_TRUE(main.defines_device_type);
    // A group without the attribute does not define the device type. The value "yes" in the first
    // group switches it on.
    EXPECT_FALSE(found->groups[1].defines_device_type);
    // The first port of a name is the one every group shares.
    EXPECT_EQ(main.port, found->groups[1].port);
    // The cast succeeds only if the Flash port won over the later EEPROM port of the same name.
    // The raw pointer is borrowed from the plan, which has to stay alive while it is used.
    const auto* flash = dynamic_cast<const DevicePortFlash*>(main.port.get());
    ASSERT_NE(flash, nullptr);
    const auto& regs = flash->registers();
    // Small addresses are offsets: 0x100 and 0x1004 each come out with 0x4C52544300000000 added,
    // whereas the unlock address, written in full, is kept as it stands.
    EXPECT_EQ(regs.base_address, 0x4C52544300000100u);
    EXPECT_EQ(regs.unlock_address, 0x4C52544400000000u);
    EXPECT_EQ(regs.erase_address, 0x4C52544300001004u);
    // "010" is read as octal, so the length is 8 and not 10. Block size "4096" has no leading zero
    // and is decimal.
    EXPECT_EQ(regs.length, 8u);
    EXPECT_EQ(regs.block_size, 4096u);
    EXPECT_EQ(regs.unlock_code, 0xA5A5u);
    // The optional CRC addresses fall back to fixed offsets from the resolved base address. The
    // start address is missing and the result address is "junk", and both get their default. The
    // length address 0x77 is taken as written, without the addition that the other small addresses
    // get.
    EXPECT_EQ(regs.crc32_start_address, 0x4C52544300000100u + 0x800008);
    EXPECT_EQ(regs.crc32_length_address, 0x77u);
    EXPECT_EQ(regs.crc32_result_address, 0x4C52544300000100u + 0x800010);
    EXPECT_NE(dynamic_cast<const libtrel::firmware_update::DevicePortI2CMachXO3*>(found->groups[2].port.get()),
              nullptr);
}

TEST(ReadPackageForProduct, ConsumingReaderGivesTheSamePlanAndTakesTheMembers) {
    // Parentheses select the constructor for 4000 copies of one byte; braces would be read as a
    // list of two values.
    const bytes image(4000, 0x3C);
    // Two items name img.bin. A reader that moved the bytes out at the first use would have
    // nothing left for the second, so the sharing has to be handled before a member is given up.
    const auto manifest = manifest_with(R"(<UploadGroup Name="a" Version="1" Destination="eeprom">
        <Upload File="img.bin"/><Upload File="img.bin" Offset="8192"/></UploadGroup>
        <UploadGroup Name="b" Version="1" Destination="flash"><Upload File="other.bin"/></UploadGroup>)");
    const auto files = with_manifest(manifest, {{"img.bin", image}, {"other.bin", {1, 2, 3}}});
    const auto copied = read_package_for_product(files, 2497);
    // The consuming call gets its own copy, because the original map must stay whole for the call
    // that only reads it. After the move this copy is not used again.
    auto consumed_files = files;
    const auto consumed = read_package_for_product(std::move(consumed_files), 2497);
    ASSERT_TRUE(copied);
    ASSERT_TRUE(consumed);
    ASSERT_EQ(consumed->groups.size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
        // Asserted, since the inner loop uses the same index on both lists.
        ASSERT_EQ(consumed->groups[g].items.size(), copied->groups[g].items.size());
        for (std::size_t i = 0; i < copied->groups[g].items.size(); ++i) {
            EXPECT_EQ(consumed->groups[g].items[i].data, copied->groups[g].items[i].data);
            EXPECT_EQ(consumed->groups[g].items[i].offset, copied->groups[g].items[i].offset);
        }
    }
    // 4000 is a multiple of four, so the image gets no padding, while the three bytes of other.bin
    // grow by one zero.
    EXPECT_EQ(consumed->groups[0].items[1].data, image);
    EXPECT_EQ(consumed->groups[1].items[0].data, (bytes{1, 2, 3, 0}));
}

TEST(ReadPackageForProduct, PlanStaysWithinThePackageLimits) {
    package_limits limits;
    // The package itself stays within these limits with a member of 1000 bytes. Only the plan
    // built from it grows too large, so the limits have to be applied again while items are
    // created.
    limits.max_member_bytes = 1024;
    limits.max_total_bytes = 2048;
    std::string uploads;
    for (int i = 0; i < 3; ++i) {
        uploads += R"(<Upload File="img.bin"/>)";
    }
    struct row {
        const char* name;
        std::string groups;
    };
    // Three uses of the 1000-byte member make 3000 bytes, over the total of 2048, although two
    // would fit. The second row asks for 2^32 - 1 bytes from a 4-byte value. Rounding that up to
    // whole words in 32 bits would wrap to 0, so it must be refused, not padded.
    const std::vector<row> rows = {
        {"one member named many times", R"(<UploadGroup Version="1" Destination="eeprom">)" + uploads + "</UploadGroup>"},
        {"huge Length", R"(<UploadGroup Version="1" Destination="eeprom"><Upload U32="1" Length="4294967295"/></UploadGroup>)"},
    };
    for (const auto& r : rows) {
        const auto files = with_manifest(manifest_with(r.groups), {{"img.bin", bytes(1000, 1)}});
        const auto plan = read_package_for_product(files, 2497, limits);
        ASSERT_FALSE(plan) << r.name;
        // Both rows give the text for the total limit, also where a single item alone is larger
        // than the member limit.
        EXPECT_EQ(plan.error(), (upload_status{-3, "Failed to parse 'manifest.xml'. Error: The upload items exceed "
                                                   "the package limit of 2048 bytes"}))
            << r.name;
    }
}

} // namespace

namespace {

// A reader that called itself once per level would need 200000 nested stack frames here and could
// run out of stack. The element that matters sits at the innermost level, so the whole depth has
// to be walked.
TEST(ReadPackageInfo, DeeplyNestedManifestIsReadWithoutRecursion) {
    std::string manifest;
    for (int i = 0; i < 200000; ++i) {
        manifest += "<a>";
    }
    manifest += R"(<FirmwarePackage FirmwareVersion="3"/>)";
    for (int i = 0; i < 200000; ++i) {
        manifest += "</a>";
    }
    const auto files = with_manifest(manifest);
    const auto info = read_package_info(files);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->firmware_version, 3u);
    // Code -4 means that the model was not found. Parsing and version errors give -3, so this
    // shows that the plan reader got through the same depth as well.
    EXPECT_EQ(read_package_for_product(files, 1).error().code, -4);
}

} // namespace
