// Module ports: PORT_INFO and URL_INFO answers, the URL list built once on
// first use, stacked access, get_url_entry, and the module's features read
// end to end by our GenICam parser through the port.
#include "gentl_producer/VirtualPortImpl.h"
#include "genicam_gen/local_url.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "module_port_adapter.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/istring.h"

#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;
using namespace GenTL::Producer::Util;

// Checks module ports through two small subclasses: this one, whose register map and GenICam
// description are built on first use, and a fake remote port further down whose URL list is handed
// to its constructor. Data runs from build_register_map to the document text, from there to a URL
// holding the text's hash, address and length, and back through Read to a parser that reads the
// features over the same port. Register addresses in the tests are written as the base address
// plus an offset, so they depend on the order in which the features are added. The stacked and
// threaded tests use the counter field as the register they can write.
class test_module_port final : public VirtualPortImpl {
public:
    // The last argument is the address of the first register. The tests repeat it as a literal, so
    // a change here must be made there as well.
    explicit test_module_port(PortModule module = PortModule::TLDevice)
        : VirtualPortImpl("TestPortID", PortInfo{"Vendor", "Model", "U3V", "1.2.3", "TestPort", module},
                          reference_document_text(ModuleKind::System), 0x0A120000)
    {
    }

    DocumentIdentity get_document_info() override { return {"Test Vendor", "TestModel", ""}; }

    // The order fixes the addresses: the string takes 256 bytes from the base, so
    // GenTLVersionMajor lies at +256 and Counter, after its four bytes, at +260. Adding or moving
    // a feature shifts those after it.
    void build_register_map(GenApiInterfaceBuilder& builder) override
    {
        ++builds;
        builder.add_string_feature("TLVendorName", 256, [](char* buffer, size_t size) {
            const char text[] = "Test Vendor";
            // Clearing first supplies the terminator and the padding, since the copy leaves out
            // the NUL: of 256 bytes, 11 hold text and 245 stay zero.
            std::memset(buffer, 0, size);
            std::memcpy(buffer, text, std::min(size, sizeof text - 1));
            return Error{};
        });
        builder.add_integer_feature_uint32("GenTLVersionMajor", [](uint32_t& value) {
            value = 1;
            return Error{};
        });
        // The register refers to the field itself, so a write through the port changes counter and
        // a read sees its present value. The field must live as long as the register map.
        builder.add_value_ref_uint32("Counter", counter, {});
    }

    // Counts the runs of build_register_map. It is atomic because the first caller, and so the
    // builder, may be on any of several threads.
    std::atomic<int> builds{0};
    // The stacked tests expect this value for a register that was read before anything was written
    // to it.
    uint32_t counter = 0x11223344;
};

// The answers come from the PortInfo given to the constructor, so asking for them must not trigger
// the costly build.
TEST(module_port, port_info_answers_without_building)
{
    test_module_port port;
    struct text_row {
        PORT_INFO_CMD command;
        const char* value;
    };
    for (const text_row& row : {text_row{PORT_INFO_ID, "TestPortID"}, text_row{PORT_INFO_VENDOR, "Vendor"},
                                text_row{PORT_INFO_MODEL, "Model"}, text_row{PORT_INFO_TLTYPE, "U3V"},
                                text_row{PORT_INFO_MODULE, "TLDevice"}, text_row{PORT_INFO_VERSION, "1.2.3"},
                                text_row{PORT_INFO_PORTNAME, "TestPort"}}) {
        INFO_DATATYPE type = 0;
        char text[64];
        size_t size = sizeof text;
        ASSERT_EQ(port.GetPortInfo(row.command, &type, text, &size).code, 0) << row.command;
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_STREQ(text, row.value);
    }
    struct flag_row {
        PORT_INFO_CMD command;
        bool value;
    };
    for (const flag_row& row : {flag_row{PORT_INFO_LITTLE_ENDIAN, true}, flag_row{PORT_INFO_BIG_ENDIAN, false},
                                flag_row{PORT_INFO_ACCESS_READ, true}, flag_row{PORT_INFO_ACCESS_WRITE, true},
                                flag_row{PORT_INFO_ACCESS_NA, false}, flag_row{PORT_INFO_ACCESS_NI, false}}) {
        INFO_DATATYPE type = 0;
        // Seven is neither true nor false as the port writes them, so a call that left the flag
        // alone would fail the rows that expect false.
        bool8_t flag = 7;
        size_t size = 1;
        ASSERT_EQ(port.GetPortInfo(row.command, &type, &flag, &size).code, 0);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(flag != 0, row.value) << row.command;
    }
    // 13 follows directly on the last standard command and 1000 lies far outside. Both give a code
    // with an empty message.
    for (PORT_INFO_CMD command : {13, 1000}) {
        INFO_DATATYPE type = 0;
        size_t size = 0;
        const Error result = port.GetPortInfo(command, &type, nullptr, &size);
        EXPECT_EQ(result.code, GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(result.message, "");
    }
    EXPECT_EQ(port.builds, 0) << "port info never builds the document";
    // A value outside the enumeration falls back to the system's text.
    EXPECT_STREQ(port_module_text(static_cast<PortModule>(9)), "TLSystem");
}

TEST(module_port, the_url_list_is_built_once_and_names_the_document)
{
    test_module_port port;
    uint32_t count = 0;
    ASSERT_EQ(port.GetNumPortURLs(&count).code, 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(port.GetNumPortURLs(&count).code, 0);
    EXPECT_EQ(port.builds, 1);

    const std::string& text = port.register_map().document_text();
    // Hash and length are both worked out from the document text and written in hexadecimal, so a
    // changed document gets a new URL. F0000000 is the address at which the text is read.
    const std::string url = fmt::format("local:TestPort_{:X}.xml;F0000000;{:X}?SchemaVersion=1.1.0",
                                        genicam_gen::local_url_hash(text), text.size());
    size_t size = 0;
    ASSERT_EQ(port.GetPortURL(nullptr, &size).code, 0);
    // The list needs three bytes more than the URL's text. The check at the end pins this from
    // below: a buffer of two bytes more is refused.
    EXPECT_EQ(size, url.size() + 3);
    // Filled with x so that the NULs found after the text must have been written by the call.
    std::vector<char> list(size + 4, 'x');
    size_t capacity = list.size();
    ASSERT_EQ(port.GetPortURL(list.data(), &capacity).code, 0);
    EXPECT_EQ(std::string(list.data()), url);
    EXPECT_EQ(list[url.size()], '\0');
    EXPECT_EQ(list[url.size() + 1], '\0') << "the list ends with a second NUL";
    size = url.size() + 2;
    EXPECT_EQ(port.GetPortURL(list.data(), &size).code, GC_ERR_BUFFER_TOO_SMALL);
}

TEST(module_port, url_info_of_a_module_document)
{
    test_module_port port;
    INFO_DATATYPE type = 0;
    int32_t number = 0;
    size_t size = sizeof number;
    for (auto [command, value] : {std::pair{URL_INFO_SCHEMA_VER_MAJOR, 1}, std::pair{URL_INFO_SCHEMA_VER_MINOR, 1},
                                  std::pair{URL_INFO_FILE_VER_MAJOR, 1}, std::pair{URL_INFO_FILE_VER_MINOR, 0}}) {
        // The size is both input and output, so it is set again before each call.
        size = sizeof number;
        ASSERT_EQ(port.GetPortURLInfo(0, command, &type, &number, &size).code, 0);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(number, value) << command;
    }
    uint64_t address = 0;
    size = sizeof address;
    EXPECT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size).code,
              GC_ERR_NOT_IMPLEMENTED)
        << "only the URL text names the address";
    // The port has one URL, which makes 1 the first index out of range. The index is refused even
    // though the command is a known one.
    const Error index = port.GetPortURLInfo(1, URL_INFO_URL, &type, &address, &size);
    EXPECT_EQ(index.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(index.message, "Invalid index");
    EXPECT_EQ(port.GetPortURLInfo(0, 11, &type, &address, &size).code, GC_ERR_NOT_IMPLEMENTED);
}

TEST(module_port, remote_schemes_have_no_register_address)
{
    PortInfo info{"V", "M", "U3V", "1", "Device", PortModule::Device};
    URLInfo web = URLInfo::from_url("http://example.invalid/doc.xml");
    web.scheme = 1;
    // The web entry is given an address on purpose: the refusal below must then come from its
    // scheme, not from a missing value.
    web.register_address = 0x1000;
    URLInfo local = URLInfo::from_url("local:doc.xml;1000;20");
    local.register_address = 0x1000;
    local.file_size = 0x20;
    local.sha1_hash = std::array<uint8_t, 20>{1, 2, 3};
    struct remote_port final : PortImpl {
        using PortImpl::PortImpl;
        // Stands in for a device that returns less than it was asked for: it fills the whole
        // buffer but reports 16 bytes, and it remembers the address so the test can check where
        // the read went.
        Error Read(uint64_t address, void* buffer, size_t* size) override
        {
            last_address = address;
            std::memset(buffer, 'd', *size);
            *size = 0x10;
            return {};
        }
        Error Write(uint64_t, const void*, size_t*) override { return {}; }
        Expected<std::vector<std::string>> load_url_list() override { return std::vector<std::string>{}; }
        uint64_t last_address = 0;
    };
    remote_port port(std::string("RemoteID"), std::move(info), std::vector<URLInfo>{web, local});
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &value, &size).code, GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(port.GetPortURLInfo(0, URL_INFO_FILE_SIZE, &type, &value, &size).code, GC_ERR_NOT_AVAILABLE);
    ASSERT_EQ(port.GetPortURLInfo(1, URL_INFO_FILE_SIZE, &type, &value, &size).code, 0);
    EXPECT_EQ(value, 0x20u);
    uint8_t hash[20];
    size = sizeof hash;
    ASSERT_EQ(port.GetPortURLInfo(1, URL_INFO_FILE_SHA1_HASH, &type, hash, &size).code, 0);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    EXPECT_EQ(hash[2], 3);
    // The scheme is not available as a URL info, even for an entry that has one.
    EXPECT_EQ(port.GetPortURLInfo(1, URL_INFO_SCHEME, &type, &value, &size).code, GC_ERR_NOT_IMPLEMENTED);

    // The entry says 0x20 bytes and the read reports 0x10, so the result must shrink to 16
    // characters.
    const auto document = port.get_url_entry(1);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->size(), 0x10u) << "cut to what the read reported";
    EXPECT_EQ(port.last_address, 0x1000u);
    // The index exists, but this entry is a web address without a file size. It shares its code
    // with an index that is out of range; only the message tells the two apart.
    const auto without_size = port.get_url_entry(0);
    ASSERT_FALSE(without_size);
    EXPECT_EQ(without_size.error().code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(without_size.error().message,
              "Url list index 0 does not contain a GenICam document which can be read.");
    EXPECT_EQ(port.get_url_entry(2).error().message, "Invalid index for url list.");

    // add_url appends, so index 2, refused a moment ago as out of range, now names this entry.
    URLInfo huge = URLInfo::from_url("local:huge.xml;0;FFFFFFFFFFFF");
    huge.register_address = 0;
    // This is 256 TiB less one byte. Without a cap, get_url_entry would have to allocate that much
    // just because the URL claims it.
    huge.file_size = 0xFFFFFFFFFFFFull;
    port.add_url(std::move(huge));
    const auto refused = port.get_url_entry(2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, GC_ERR_RESOURCE_EXHAUSTED) << "a size from the service is capped";
}

TEST(module_port, stacked_reads_stop_at_the_first_failure)
{
    test_module_port port;
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t third = 0xAAAAAAAA;
    std::vector<PORT_REGISTER_STACK_ENTRY> entries{
        {0x0A120000 + 256, &first, 4},  // GenTLVersionMajorRegister
        {0x0A200000, &second, 4},       // no register there
        {0x0A120000 + 260, &third, 4},  // Counter
    };
    size_t count = entries.size();
    // No URL was asked for before this, so the stacked read is also the first use and has to build
    // the register map itself.
    const Error result = port.ReadPortStacked(entries.data(), &count);
    EXPECT_EQ(result.code, GC_ERR_INVALID_ADDRESS);
    // The count comes back as the number of entries completed before the failure, which is also
    // the index of the entry that failed.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(third, 0xAAAAAAAAu) << "the third entry is not touched";

    count = 0;
    // A null list is accepted when the count is zero. With a count of two, below, it is an error
    // and the count stays as it was.
    EXPECT_EQ(port.ReadPortStacked(nullptr, &count).code, 0) << "nothing to read";
    EXPECT_EQ(port.ReadPortStacked(entries.data(), nullptr).message, "piNumEntries == nullptr");
    count = 2;
    EXPECT_EQ(port.WritePortStacked(nullptr, &count).message, "pEntries == nullptr");
    EXPECT_EQ(count, 2u);

    uint32_t value = 7;
    std::vector<PORT_REGISTER_STACK_ENTRY> writes{{0x0A120000 + 260, &value, 4}};
    count = 1;
    ASSERT_EQ(port.WritePortStacked(writes.data(), &count).code, 0);
    // The write went through the register to the field it refers to.
    EXPECT_EQ(port.counter, 7u);
}

TEST(module_port, stacked_entries_are_checked_like_single_calls)
{
    // An entry with no buffer stops the list where it stands, whatever its
    // size: the entries before it took effect, none after it is tried.
    struct row {
        const char* name;
        // Index of the entry without a buffer. As each entry before it succeeds, it is also the
        // count expected back.
        size_t null_at;
        size_t null_size;
    };
    // Sizes of 0 and 4 are both tried, so that an entry of no length can't slip past the buffer
    // check.
    for (const row& r : {row{"first_null_with_size", 0, 4}, row{"second_null_with_size", 1, 4},
                         row{"second_null_without_size", 1, 0}, row{"last_null_without_size", 2, 0}}) {
        test_module_port port;
        uint32_t values[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        std::vector<PORT_REGISTER_STACK_ENTRY> entries;
        for (size_t i = 0; i < 3; ++i)
            entries.push_back({0x0A120000 + 260, i == r.null_at ? nullptr : &values[i],
                               i == r.null_at ? r.null_size : 4});
        size_t count = entries.size();
        Error result = port.ReadPortStacked(entries.data(), &count);
        EXPECT_EQ(result.code, GC_ERR_INVALID_PARAMETER) << r.name;
        EXPECT_EQ(result.message, fmt::format("pEntries[{}].pBuffer == nullptr", r.null_at)) << r.name;
        EXPECT_EQ(count, r.null_at) << r.name;
        // With the null at index 1, values[0] holds the counter's 0x11223344 while the other two
        // keep their fill, including the last one, whose own entry is valid.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(values[i], i < r.null_at ? 0x11223344u : 0xAAAAAAAAu) << r.name << " entry " << i;

        // The entries point into this array, so the same list now writes fives.
        values[0] = values[1] = values[2] = 5;
        count = entries.size();
        result = port.WritePortStacked(entries.data(), &count);
        EXPECT_EQ(result.code, GC_ERR_INVALID_PARAMETER) << r.name;
        EXPECT_EQ(count, r.null_at) << r.name;
        // The three entries name the same register, so it shows 5 as soon as one write came before
        // the null entry. With the null at index 0 it keeps its first value.
        EXPECT_EQ(port.counter, r.null_at > 0 ? 5u : 0x11223344u) << r.name;
    }
}

/// The whole document through the port (the URL gives its length).
std::string read_document(VirtualPortImpl& port)
{
    // One byte more than the text, to take in the terminating NUL; the # fill shows whether the
    // read really wrote it. Both callers ask for the URL count first, so the map is built by the
    // time its text is measured here.
    std::string text(port.register_map().document_text().size() + 1, '#');
    size_t size = text.size();
    const Error result = port.Read(VirtualPortImpl::document_address, text.data(), &size);
    EXPECT_EQ(result.code, 0) << result.message;
    return text;
}

TEST(module_port, the_document_is_read_only)
{
    test_module_port port;
    uint32_t count = 0;
    ASSERT_EQ(port.GetNumPortURLs(&count).code, 0);
    const std::string before = read_document(port);
    ASSERT_EQ(before.back(), '\0');
    struct row {
        const char* name;
        uint64_t offset;
        size_t size;
    };
    // The last byte is the NUL after the text, which must be protected just as the text is.
    for (const row& r : {row{"inside", 100, 4}, row{"at_the_start", 0, 8}, row{"the_last_byte", before.size() - 1, 1},
                         row{"the_whole_text", 0, before.size()}}) {
        const std::string bytes(r.size, 'X');
        size_t size = r.size;
        const Error result = port.Write(VirtualPortImpl::document_address + r.offset, bytes.data(), &size);
        EXPECT_EQ(result.code, GC_ERR_ACCESS_DENIED) << r.name;
        // The same refusal has to hold on the stacked path. The entry type takes a non-const
        // pointer for reads and writes alike, hence the cast; a write only reads from the buffer.
        std::vector<PORT_REGISTER_STACK_ENTRY> stacked{{VirtualPortImpl::document_address + r.offset,
                                                        const_cast<char*>(bytes.data()), r.size}};
        size_t entries = 1;
        EXPECT_EQ(port.WritePortStacked(stacked.data(), &entries).code, GC_ERR_ACCESS_DENIED) << r.name;
        EXPECT_EQ(entries, 0u) << r.name;
    }
    // Comparing the whole text shows that no refused write changed a part of it before failing.
    EXPECT_EQ(read_document(port), before);
}

TEST(module_port, reads_and_writes_from_many_threads_at_once)
{
    // Whole-document readers beside writers of the document and of a
    // variable register: under the sanitizers this shows any access to
    // memory another thread frees or changes.
    test_module_port port;
    uint32_t urls = 0;
    // Builds the map before the threads start, so this test is about access to a finished map.
    // Building under competition is the next test's subject.
    ASSERT_EQ(port.GetNumPortURLs(&urls).code, 0);
    const std::string document = read_document(port);
    std::atomic<int> failures{0};
    {
        // A jthread joins when it is destroyed, so the end of this block waits for the threads,
        // and failures is final when it is checked.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    // Threads 0 and 2 read the document and try to write to it; threads 1 and 3
                    // write and read the counter register.
                    if (t % 2 == 0) {
                        if (read_document(port) != document)
                            ++failures;
                        const char tail[8] = {};
                        size_t size = sizeof tail;
                        // The string includes the NUL, so size() - 9 is where the last eight
                        // characters of the text begin: the write covers them and stops before the
                        // NUL.
                        if (port.Write(VirtualPortImpl::document_address + document.size() - 9, tail, &size).code !=
                            GC_ERR_ACCESS_DENIED)
                            ++failures;
                    } else {
                        const uint32_t value = static_cast<uint32_t>(i);
                        size_t size = sizeof value;
                        if (port.Write(0x0A120000 + 260, &value, &size).failed())
                            ++failures;
                        // Only the success of the read is checked. The other writing thread may
                        // have changed the register in between, so the value can differ from the
                        // one just written.
                        uint32_t read = 0;
                        size = sizeof read;
                        if (port.Read(0x0A120000 + 260, &read, &size).failed())
                            ++failures;
                    }
                }
            });
    }
    EXPECT_EQ(failures, 0);
}

TEST(module_port, two_first_callers_build_once)
{
    test_module_port port;
    std::vector<std::jthread> callers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            uint32_t count = 0;
            // A caller that arrives while another is building must still get the finished list, so
            // a count other than 1 is a failure.
            if (port.GetNumPortURLs(&count).failed() || count != 1)
                ++failures;
        });
    // Destroying the threads joins them, so the four callers are done before the results are read.
    callers.clear();
    EXPECT_EQ(port.builds, 1);
    EXPECT_EQ(failures, 0);
}

TEST(module_port, the_document_loads_and_its_features_read_end_to_end)
{
    test_module_port port;
    size_t size = 0;
    ASSERT_EQ(port.GetPortURL(nullptr, &size).code, 0);
    std::vector<char> list(size);
    ASSERT_EQ(port.GetPortURL(list.data(), &size).code, 0);
    const std::string url(list.data());
    // The length follows the last semicolon in hexadecimal, and stoull stops at the question mark:
    // "1A2B?SchemaVersion=1.1.0" would give 6699.
    const size_t length = std::stoull(url.substr(url.rfind(';') + 1), nullptr, 16);
    std::string text(length, '\0');
    size_t read = length;
    // Reads at the address named in the URL, for exactly the length taken from it, as a consumer
    // knowing nothing but the URL would. The NUL is left out.
    ASSERT_EQ(port.Read(0xF0000000, text.data(), &read).code, 0);

    // The capture has to exist before the parser runs, or messages logged during parsing would be
    // missed.
    const genicam_test::log_capture log;
    auto document = GenICam::create_genicam_doc(text, 0);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
    gentl_test::module_port_adapter adapter(port);
    // Features are read through the bound port, so binding comes before the first get_val. bind
    // returns an error that tests false when it worked.
    ASSERT_FALSE(dynamic_cast<GenICam::IPort&>(*document->find_node("TestPort")).bind(&adapter, 0));
    auto* major = dynamic_cast<GenICam::IInteger*>(document->find_node("GenTLVersionMajor"));
    ASSERT_NE(major, nullptr);
    // The fallback differs from the expected value, so a failed read shows up as a mismatch here.
    // The 1 comes from the builder's callback, by way of the register and the adapter.
    EXPECT_EQ(major->get_val(0).value_or(-1), 1);
    auto* vendor = dynamic_cast<GenICam::IString*>(document->find_node("TLVendorName"));
    ASSERT_NE(vendor, nullptr);
    // The parser must cut the register's zero padding: 256 bytes come back as an 11-character
    // string.
    EXPECT_EQ(vendor->get_val(0).value_or("?"), "Test Vendor");
}

} // namespace
