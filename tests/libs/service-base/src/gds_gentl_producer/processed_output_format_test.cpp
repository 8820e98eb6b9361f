// The processed output format read from the shared property block: a known
// FourCC names its pixel format, 0 and every code the producer does not know
// are "none", and an unknown code is logged once, not per frame.
#include "gds_gentl_producer/processed_output_format.h"

#include "gds_helper/fourcc.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"

#include <gtest/gtest.h>

namespace {

std::size_t count_of(const std::string& text, std::string_view part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(processed_output_format, unknown_codes_are_none_and_logged_once_each)
{
    const auto logging = set_up_quiet_logging(2);
    log_capture capture;
    gds_producer::processed_output_format format;
    EXPECT_EQ(format.pixel_format(gds_helper::make_fourcc("Y800")), 0x01080001u);
    EXPECT_EQ(format.pixel_format(0), 0u);
    EXPECT_TRUE(capture.text().empty()) << capture.text();

    for (int frame = 0; frame < 100; ++frame)
        EXPECT_EQ(format.pixel_format(0xFFFFFFFF), 0u);
    EXPECT_EQ(count_of(capture.text(), "0xffffffff"), 1u) << capture.text();
    EXPECT_NE(capture.text().find("warning|"), std::string::npos);

    EXPECT_EQ(format.pixel_format(0x12345678), 0u);
    EXPECT_EQ(count_of(capture.text(), "0x12345678"), 1u) << capture.text();
}

} // namespace
