// The wrapper's view of finished transfers.
#include "libusb_wrapper/transfer_status.h"

#include <gtest/gtest.h>

#include <string>

#include <libusb.h>

namespace {

using libusb_wrapper::transfer_status;

// The status is a plain int, not libusb's enum, so that a row can also hold a number the enum
// lacks, such as 42.
struct status_case {
    const char* name;
    int libusb_status;
    transfer_status expected;
};

class transfer_status_mapping : public ::testing::TestWithParam<status_case> {};

// Checks both ways in: the bare number, then a transfer carrying it. The row with 42 stops after
// the first check.
TEST_P(transfer_status_mapping, maps_libusb_status)
{
    EXPECT_EQ(libusb_wrapper::to_transfer_status(GetParam().libusb_status), GetParam().expected);
    // A transfer can only hold the statuses libusb defines.
    if (GetParam().libusb_status <= LIBUSB_TRANSFER_OVERFLOW) {
        libusb_transfer transfer{};
        transfer.status = static_cast<libusb_transfer_status>(GetParam().libusb_status);
        EXPECT_EQ(libusb_wrapper::get_transfer_status(transfer), GetParam().expected);
    }
}

// Time-outs have no value of their own and come out as error, the same as unknown numbers. Each
// row's name becomes the end of its test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, transfer_status_mapping,
    ::testing::Values(status_case{"completed", LIBUSB_TRANSFER_COMPLETED, transfer_status::completed},
                      status_case{"error", LIBUSB_TRANSFER_ERROR, transfer_status::error},
                      status_case{"timed_out", LIBUSB_TRANSFER_TIMED_OUT, transfer_status::error},
                      status_case{"cancelled", LIBUSB_TRANSFER_CANCELLED, transfer_status::cancelled},
                      status_case{"stall", LIBUSB_TRANSFER_STALL, transfer_status::stall},
                      status_case{"no_device", LIBUSB_TRANSFER_NO_DEVICE, transfer_status::no_device},
                      status_case{"overflow", LIBUSB_TRANSFER_OVERFLOW, transfer_status::overflow},
                      status_case{"unknown", 42, transfer_status::error}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(transfer_status_values, keep_their_numbers)
{
    // The wrapper's numbers differ from libusb's, so a plain cast cannot replace the mapping:
    // libusb's error is 1, which here means cancelled. Reordering the enum fails these checks.
    EXPECT_EQ(static_cast<int>(transfer_status::completed), 0);
    EXPECT_EQ(static_cast<int>(transfer_status::cancelled), 1);
    EXPECT_EQ(static_cast<int>(transfer_status::error), 2);
    EXPECT_EQ(static_cast<int>(transfer_status::overflow), 3);
    EXPECT_EQ(static_cast<int>(transfer_status::stall), 4);
    EXPECT_EQ(static_cast<int>(transfer_status::no_device), 5);
}

} // namespace
