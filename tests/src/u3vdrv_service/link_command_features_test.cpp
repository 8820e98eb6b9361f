// The transport-layer device document: its text against the golden file, and
// that our parser loads it without a warning.
#include "u3vdrv_service/link_command_features.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/rpc/tl_document.h"
#include "genicam_parser/create_genicam_doc.h"
#include "test_service_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up below as a text mismatch. Binary mode keeps the bytes as stored, line ends included.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(device_tl_document_test, text_equals_the_golden_file_and_loads_without_a_warning)
{
    const auto logging = set_up_quiet_logging(2);
    // Declared before the document because the generator callback captures it by reference; the
    // value is five seconds in microseconds.
    std::atomic<std::int64_t> timeout_us{5'000'000};
    const auto document = gds_service::rpc::build_tl_document(
        gds_service_test::test_service_info, "DevicePort", "TLDevice-merge", "Service GenICam document for TLDevice",
        [&timeout_us](genicam_gen::document_registry_generator& generator) {
            u3vdrv_service::add_link_command_features(generator, timeout_us, {});
        });
    const std::string golden = read_file(std::string(ORV_SERVICE_TEST_DATA_DIR) + "/device_tl_document.xml");
    EXPECT_EQ(document.xml_text(), golden);
    EXPECT_EQ(document.xml_address(), 0x400000000004u);

    // Started only after the document is built, so the text searched below holds what parsing
    // logs. The parser can return a document and still have logged a complaint, hence the searches
    // besides the null check.
    log_capture capture;
    auto parsed = GenICam::create_genicam_doc(document.xml_text(), 0);
    ASSERT_NE(parsed, nullptr) << capture.text();
    EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();
}

} // namespace
