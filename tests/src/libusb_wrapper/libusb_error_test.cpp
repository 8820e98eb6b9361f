// Translation of libusb error numbers.
#include "libusb_wrapper/libusb_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <libusb.h>

namespace {

struct error_case {
    // Becomes the end of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    int libusb_error;
    int generic_errno;
};

class libusb_error_translation : public ::testing::TestWithParam<error_case> {};

TEST_P(libusb_error_translation, gives_the_generic_condition)
{
    const std::error_code error = libusb_wrapper::libusb_error_to_errc(GetParam().libusb_error);
    // Categories are compared by address, as each is a single object. The number alone would not
    // tell a generic code from a system one with the same value.
    EXPECT_EQ(&error.category(), &std::generic_category());
    EXPECT_EQ(error.value(), GetParam().generic_errno);
}

// Several inputs share EINVAL: an invalid parameter, "not found", and the numbers -13 and 7, which
// libusb does not define. The translation therefore cannot be reversed, and a number without an
// entry still gives an error, never success, even when it is positive.
INSTANTIATE_TEST_SUITE_P(
    table, libusb_error_translation,
    ::testing::Values(error_case{"io", LIBUSB_ERROR_IO, EIO},
                      error_case{"invalid_param", LIBUSB_ERROR_INVALID_PARAM, EINVAL},
                      error_case{"access", LIBUSB_ERROR_ACCESS, EACCES},
                      error_case{"no_device", LIBUSB_ERROR_NO_DEVICE, ENODEV},
                      error_case{"not_found", LIBUSB_ERROR_NOT_FOUND, EINVAL},
                      error_case{"busy", LIBUSB_ERROR_BUSY, EBUSY},
                      error_case{"timeout", LIBUSB_ERROR_TIMEOUT, ETIMEDOUT},
                      error_case{"overflow", LIBUSB_ERROR_OVERFLOW, EOVERFLOW},
                      error_case{"pipe", LIBUSB_ERROR_PIPE, EPIPE},
                      error_case{"interrupted", LIBUSB_ERROR_INTERRUPTED, EINTR},
                      error_case{"no_mem", LIBUSB_ERROR_NO_MEM, ENOMEM},
                      error_case{"not_supported", LIBUSB_ERROR_NOT_SUPPORTED, EOPNOTSUPP},
                      error_case{"other", LIBUSB_ERROR_OTHER, ENOMSG},
                      error_case{"unknown_negative", -13, EINVAL},
                      error_case{"unknown_positive", 7, EINVAL}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(libusb_error_translation, success_is_the_system_categorys_zero)
{
    // Success is kept out of the table because its category differs: the result equals a
    // default-constructed std::error_code, value 0 in the system category.
    const std::error_code error = libusb_wrapper::libusb_error_to_errc(LIBUSB_SUCCESS);
    EXPECT_FALSE(error);
    EXPECT_EQ(&error.category(), &std::system_category());
}

} // namespace
