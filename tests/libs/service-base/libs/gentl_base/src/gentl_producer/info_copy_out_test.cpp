// The info copy-out rules, one table per function: (capacity, null pointers)
// -> (code, text, size, type, bytes).
#include "gentl_producer/BinaryFile.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gds_helper/file_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer::Util;

// Preset in every buffer byte, so a byte that a copy did not write can be told from a written
// zero.
constexpr unsigned char fill = 0xEE;
// Preset in the type variable. A row that expects it says that the function left the type alone or
// was given no type pointer.
constexpr INFO_DATATYPE untouched_type = 77;

// Rows are written by position, so the order of the members matters: adding one in the middle
// shifts the values of every table below. Members left out keep these defaults, which stand for
// success with nothing written.
struct copy_case {
    const char* name;
    /// The caller's capacity; the buffer is this long (plus guard bytes).
    size_t capacity;
    bool null_type = false;
    bool null_buffer = false;
    bool null_size = false;
    int32_t code = 0;
    std::string text = "";
    size_t size_after = 0;
    INFO_DATATYPE type_after = untouched_type;
    /// The whole buffer afterwards (capacity bytes); empty: all `fill`.
    std::vector<unsigned char> bytes = {};
};

using copy_function = std::function<Error(INFO_DATATYPE*, void*, size_t*)>;

// Calls the function with the pointers the row asks for, then compares everything it could have
// changed: the size, the type and the whole buffer with its guard bytes.
void check(const copy_case& row, const copy_function& copy)
{
    // The four guard bytes also keep the vector from being empty, so a row with capacity 0 still
    // passes a real pointer. That separates a buffer that is too small from a size query, which
    // passes null.
    std::vector<unsigned char> buffer(row.capacity + 4, fill);
    INFO_DATATYPE type = untouched_type;
    size_t size = row.capacity;
    const Error result = copy(row.null_type ? nullptr : &type, row.null_buffer ? nullptr : buffer.data(),
                              row.null_size ? nullptr : &size);
    EXPECT_EQ(result.code, row.code) << row.name;
    EXPECT_EQ(result.message, row.text) << row.name;
    // With a null size pointer the function never saw `size`, so there is nothing to compare and
    // the row's size_after is ignored.
    if (!row.null_size) {
        EXPECT_EQ(size, row.size_after) << row.name;
    }
    EXPECT_EQ(type, row.type_after) << row.name;
    std::vector<unsigned char> expected = row.bytes;
    if (expected.empty())
        expected.assign(row.capacity, fill);
    // Pads the row's bytes to the capacity: 4 given bytes in a buffer of 10 are followed by 6 of
    // `fill`, so writing past the value fails the test.
    expected.resize(row.capacity, fill);
    expected.insert(expected.end(), 4, fill); // guard bytes never written
    EXPECT_EQ(buffer, expected) << row.name;
}

std::vector<unsigned char> bytes(std::initializer_list<int> values)
{
    std::vector<unsigned char> out;
    for (int v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

// The size counts the closing NUL, so "abc" needs 4. A buffer of 3 gets -1016 and stays untouched,
// but the size still reports 4 so that the caller can retry.
TEST(copy_info_string, table)
{
    const INFO_DATATYPE s = INFO_DATATYPE_STRING;
    // The two null rows fix the order of the checks: a null type stops the call before the size
    // changes (still 10), while a null size is found only after the type was written.
    const std::vector<copy_case> rows{
        {"fits_and_writes_only_the_text_and_its_nul", 10, false, false, false, 0, "", 4, s,
         bytes({'a', 'b', 'c', 0})},
        {"exact_fit", 4, false, false, false, 0, "", 4, s, bytes({'a', 'b', 'c', 0})},
        {"one_byte_short", 3, false, false, false, -1016, "", 4, s},
        {"size_query", 0, false, true, false, 0, "", 4, s},
        {"null_type", 10, true, false, false, -1009, "piType == nullptr", 10, untouched_type},
        {"null_size", 10, false, false, true, -1009, "piSize == nullptr", 0, s},
    };
    for (const copy_case& row : rows)
        check(row, [](INFO_DATATYPE* t, void* b, size_t* n) { return copy_info_string(t, b, n, "abc"); });
}

TEST(copy_info_string, an_empty_text_is_one_zero_byte)
{
    check({"empty", 2, false, false, false, 0, "", 1, INFO_DATATYPE_STRING, bytes({0})},
          [](INFO_DATATYPE* t, void* b, size_t* n) { return copy_info_string(t, b, n, ""); });
}

// This variant takes no type pointer; the lambda ignores the one it is given, so every row expects
// the preset type.
TEST(copy_info_string_untyped, table)
{
    const std::vector<copy_case> rows{
        {"fits", 5, false, false, false, 0, "", 3, untouched_type, bytes({'i', 'd', 0})},
        {"short", 2, false, false, false, -1016, "", 3, untouched_type},
        {"size_query", 0, false, true, false, 0, "", 3, untouched_type},
        {"null_size", 5, false, false, true, -1009, "piSize == nullptr", 0, untouched_type},
    };
    for (const copy_case& row : rows)
        check(row, [](INFO_DATATYPE*, void* b, size_t* n) { return copy_info_string_untyped(b, n, "id"); });
}

// One number function with the size and bytes it should produce, so the same set of rows can be
// built for each of them.
struct number_function {
    const char* name;
    INFO_DATATYPE type;
    size_t width;
    copy_function copy;
    std::vector<unsigned char> value_bytes;
};

TEST(copy_info_numbers, table)
{
    // The expected bytes are in little-endian order: 258 is 0x0102 and gives 2, 1, then zeros; -2
    // as int32 gives FE FF FF FF. The width of 8 for sizet and ptr assumes a 64-bit platform.
    const std::vector<number_function> functions{
        {"int32", INFO_DATATYPE_INT32, 4, [](auto t, auto b, auto n) { return copy_info_int32(t, b, n, -2); },
         bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"uint32", INFO_DATATYPE_UINT32, 4, [](auto t, auto b, auto n) { return copy_info_uint32(t, b, n, 5); },
         bytes({5, 0, 0, 0})},
        {"uint64", INFO_DATATYPE_UINT64, 8,
         [](auto t, auto b, auto n) { return copy_info_uint64(t, b, n, 0x0102030405060708ull); },
         bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"sizet", INFO_DATATYPE_SIZET, 8, [](auto t, auto b, auto n) { return copy_info_sizet(t, b, n, 258); },
         bytes({2, 1, 0, 0, 0, 0, 0, 0})},
        {"ptr", INFO_DATATYPE_PTR, 8,
         [](auto t, auto b, auto n) { return copy_info_ptr(t, b, n, reinterpret_cast<const void*>(0x1234)); },
         bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0})},
    };
    for (const number_function& f : functions) {
        // The row names repeat for each function, so the trace is what tells which one failed.
        SCOPED_TRACE(f.name);
        // Capacities follow the width: for int32 the rows use 4, 6 and 3 bytes, and the 6-byte
        // buffer must keep its last two. Unlike the string copy, a short buffer here also gives a
        // message.
        const std::vector<copy_case> rows{
            {"fits", f.width, false, false, false, 0, "", f.width, f.type, f.value_bytes},
            {"larger_buffer_keeps_the_rest", f.width + 2, false, false, false, 0, "", f.width, f.type,
             f.value_bytes},
            {"short", f.width - 1, false, false, false, -1016, "Buffer too small", f.width, f.type},
            {"size_query", 0, false, true, false, 0, "", f.width, f.type},
            {"null_type", f.width, true, false, false, -1009, "piType == nullptr", f.width, untouched_type},
            {"null_size", f.width, false, false, true, -1009, "piSize == nullptr", 0, f.type},
        };
        for (const copy_case& row : rows)
            check(row, f.copy);
    }
}

TEST(copy_info_bool8, answers_like_every_other_number)
{
    const INFO_DATATYPE b8 = INFO_DATATYPE_BOOL8;
    // One byte is the whole value, so the only buffer too small is one of capacity 0 with a
    // pointer that is not null.
    const std::vector<copy_case> rows{
        {"true", 1, false, false, false, 0, "", 1, b8, bytes({1})},
        {"zero_capacity_is_too_small", 0, false, false, false, -1016, "Buffer too small", 1, b8},
        {"size_query", 0, false, true, false, 0, "", 1, b8},
        {"null_type", 1, true, false, false, -1009, "piType == nullptr", 1, untouched_type},
        {"null_size", 1, false, false, true, -1009, "piSize == nullptr", 0, b8},
    };
    for (const copy_case& row : rows)
        check(row, [](INFO_DATATYPE* t, void* b, size_t* n) { return copy_info_bool8(t, b, n, true); });
    // Capacity 2 shows that a single byte is written: the first becomes 0 and the second keeps
    // `fill`.
    check({"false", 2, false, false, false, 0, "", 1, b8, bytes({0, fill})},
          [](INFO_DATATYPE* t, void* b, size_t* n) { return copy_info_bool8(t, b, n, false); });
}

TEST(copy_info_buffer, table)
{
    const INFO_DATATYPE buf = INFO_DATATYPE_BUFFER;
    // Differs from the number functions in one row: a null size is refused before the type is
    // written, so the type keeps its preset value.
    const std::vector<copy_case> rows{
        {"fits_and_leaves_the_rest", 5, false, false, false, 0, "", 3, buf, bytes({9, 8, 7, fill, fill})},
        {"short", 2, false, false, false, -1016, "Buffer too small", 3, buf},
        {"size_query", 0, false, true, false, 0, "", 3, buf},
        {"null_type", 5, true, false, false, -1009, "piType == nullptr", 5, untouched_type},
        {"null_size_leaves_the_type", 5, false, false, true, -1009, "piSize == nullptr", 0, untouched_type},
    };
    const unsigned char data[] = {9, 8, 7};
    for (const copy_case& row : rows)
        check(row, [&](INFO_DATATYPE* t, void* b, size_t* n) { return copy_info_buffer(t, b, n, data, sizeof data); });
}

// Gives each test a folder of its own under the system's temporary path. The test name in the
// folder name keeps the tests apart, and TearDown removes the folder with all that was written in
// it.
class binary_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path() /
                 ("gentl_binary_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(binary_file, replaces_the_file_with_the_bytes_in_either_argument_order)
{
    const std::string path = (folder / "doc.xml").string();
    const char first[] = "first, longer content";
    // The size leaves out the literal's NUL, so only the 21 characters are written.
    ASSERT_EQ(write_binary_file(path, first, sizeof first - 1).code, 0);
    // Shorter than the first content on purpose: if the file were overwritten without being cut,
    // the tail of the old text would still follow "second".
    const char second[] = "second";
    ASSERT_EQ(write_binary_file(path, sizeof second - 1, second).code, 0);
    const auto content = gds_helper::read_file(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->data()), content->size()), "second");
}

TEST_F(binary_file, a_missing_folder_is_reported_with_the_system_text)
{
    // The folder "missing" is never created, so the open fails with ENOENT. Failing to open gives
    // GC_ERR_ERROR, while failing to write gives GC_ERR_IO in the next test.
    const std::string path = (folder / "missing" / "doc.xml").string();
    const Error result = write_binary_file(path, "x", 1);
    EXPECT_EQ(result.code, GC_ERR_ERROR);
    EXPECT_EQ(result.message,
              "Failed to open file '" + path + "'. Err: " + std::generic_category().message(ENOENT) + ".");
}

TEST_F(binary_file, a_write_that_does_not_reach_the_file_is_an_io_error)
{
    // /dev/full accepts the open and refuses every byte (ENOSPC).
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // 64 KiB is more than a usual stream buffer holds, so the refusal can surface during the
    // write. The single byte below may stay buffered until the close, which has to be checked as
    // well.
    const std::vector<char> data(64 * 1024, 'x');
    const Error result = write_binary_file("/dev/full", data.data(), data.size());
    EXPECT_EQ(result.code, GC_ERR_IO);
    EXPECT_EQ(result.message,
              "Failed to write file '/dev/full'. Err: " + std::generic_category().message(ENOSPC) + ".");
    const Error small = write_binary_file("/dev/full", "x", 1);
    EXPECT_EQ(small.code, GC_ERR_IO) << "a buffered byte lost at close is a failure too";
}

} // namespace
