// The driver error category: texts, generic conditions and comparisons.
#include "u3v_device/u3vdrv_error_category.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using u3vdrv::u3vdrv_errc;

// One expected row of the category: the raw code, its text, and the errno value it maps to in the
// generic category, with 0 for success.
struct code_case {
    int code;
    std::string message;
    int generic_errno;
};

class driver_code : public ::testing::TestWithParam<code_case> {};

TEST_P(driver_code, has_its_text_and_generic_condition)
{
    // Built from a plain number and not from an enumerator, so that codes without an enumerator
    // can be tested too.
    const std::error_code error(GetParam().code, u3vdrv::u3vdrv_category());
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_EQ(error.default_error_condition(), std::error_condition(GetParam().generic_errno, std::generic_category()));
}

// Several codes may share one generic condition, as -4, -12 and -42 do with EACCES. An unknown
// code maps to EINVAL just like the invalid parameter -3, so only the text tells these two apart.
INSTANTIATE_TEST_SUITE_P(
    table, driver_code,
    ::testing::Values(code_case{0, "Success", 0}, code_case{-1, "Generic error", EIO},
                      code_case{-2, "Not implemented", EOPNOTSUPP}, code_case{-3, "Invalid parameter", EINVAL},
                      code_case{-4, "Access denied", EACCES}, code_case{-5, "Timed out", ETIMEDOUT},
                      code_case{-6, "Out of memory", ENOMEM}, code_case{-11, "Device lost", ENODEV},
                      code_case{-12, "Device not open", EACCES}, code_case{-41, "Invalid Address", EFAULT},
                      code_case{-42, "Write Protect", EACCES}, code_case{-43, "Bad Alignment", EINVAL},
                      code_case{-45, "Busy", EBUSY}, code_case{-46, "Message Timeout", ETIMEDOUT},
                      code_case{-47, "Invalid header", EBADMSG}, code_case{-48, "Wrong config", ENOSYS},
                      code_case{-49, "Unsupported driver installed for device", EPROTOTYPE},
                      // Gaps in the numbering and values beyond it.
                      code_case{-44, "Unknown error", EINVAL}, code_case{-7, "Unknown error", EINVAL},
                      code_case{-13, "Unknown error", EINVAL}, code_case{-40, "Unknown error", EINVAL},
                      code_case{-50, "Unknown error", EINVAL}, code_case{1, "Unknown error", EINVAL}),
    [](const auto& row) {
        // Test names may hold only letters, digits and underscores, so the minus sign is spelled
        // out: -43 becomes minus_43, while 1 stays 1.
        return (row.param.code < 0 ? "minus_" : "") + std::to_string(row.param.code < 0 ? -row.param.code : row.param.code);
    });

TEST(u3vdrv_category, is_named_and_unique)
{
    EXPECT_STREQ(u3vdrv::u3vdrv_category().name(), "Usb3Vision Driver Error");
    // Error codes compare their categories by address, so the accessor and make_error_code must
    // share a single object; otherwise equal codes would compare unequal.
    EXPECT_EQ(&u3vdrv::u3vdrv_category(), &u3vdrv::make_error_code(u3vdrv_errc::busy).category());
    EXPECT_EQ(u3vdrv::u3vdrv_category_wire_id, 21u);
}

TEST(u3vdrv_category, time_outs_compare_equal_to_the_generic_condition)
{
    // Comparing with std::errc goes through the generic condition. This is how two different
    // driver codes both equal timed_out, and a caller can test for a time-out without knowing the
    // driver's own codes.
    EXPECT_EQ(std::error_code(u3vdrv_errc::timed_out), std::errc::timed_out);
    EXPECT_EQ(std::error_code(u3vdrv_errc::message_timeout), std::errc::timed_out);
    EXPECT_NE(std::error_code(u3vdrv_errc::busy), std::errc::timed_out);
    EXPECT_EQ(std::error_code(u3vdrv_errc::device_lost), std::errc::no_such_device);
}

TEST(u3vdrv_category, enumerators_carry_their_codes)
{
    // The enumerator converts without a cast or a call, which works only while the enumeration is
    // registered as an error code enumeration.
    const std::error_code error = u3vdrv_errc::bad_alignment;
    EXPECT_EQ(error.value(), -43);
    EXPECT_EQ(&error.category(), &u3vdrv::u3vdrv_category());
    // Codes are negative, and an std::error_code is true for any value but 0, so the usual check
    // for failure works here as well.
    EXPECT_TRUE(static_cast<bool>(error));
}

} // namespace
