// Error names, the thread-local last error and its copy-out rules.
#include "gentl_producer/Error.h"
#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/LastError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;
using namespace GenTL::Producer;

struct name_case {
    int32_t code;
    const char* name;
};

class error_names : public ::testing::TestWithParam<name_case> {};

TEST_P(error_names, have_their_display_text)
{
    EXPECT_EQ(get_error_name(GetParam().code), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(table, error_names,
                         ::testing::Values(name_case{0, "No Error"}, name_case{-1001, "Generic Error"},
                                           name_case{-1002, "GCInitLib was not called"},
                                           name_case{-1003, "Function is not implemented"},
                                           name_case{-1006, "Invalid Handle"},
                                           name_case{-1007, "Invalid ID specified"},
                                           name_case{-1016, "Buffer too small"},
                                           name_case{-1018, "Error parsing chunk data"},
                                           name_case{-1019, "Invalid Value specified"},
                                           name_case{-1021, "Out of memory"}, name_case{-1023, "Ambiguous"},
                                           name_case{-10000, "Unknown Error ID: -10000"},
                                           name_case{-1024, "Unknown Error ID: -1024"},
                                           name_case{1000, "Unknown Error ID: 1000"}));

TEST(error_value, success_is_code_zero_whatever_the_text)
{
    EXPECT_TRUE(Error{}.succeeded());
    EXPECT_TRUE((Error{0, "text"}.succeeded()));
    const Error formatted(GC_ERR_INVALID_INDEX, "iIndex {} >= {}", 5, 3);
    EXPECT_EQ(formatted.code, GC_ERR_INVALID_INDEX);
    EXPECT_EQ(formatted.message, "iIndex 5 >= 3");
}

// Each case runs on a thread of its own, so it starts from a clean last error.
template <typename Body>
void on_fresh_thread(Body body)
{
    std::thread worker(body);
    worker.join();
}

TEST(last_error, before_any_failure_reads_code_zero_and_an_empty_text)
{
    on_fresh_thread([] {
        GC_ERROR code = -1;
        char text[8] = "xxxxxxx";
        size_t size = sizeof text;
        EXPECT_EQ(copy_last_error(&code, text, &size).code, 0);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(size, 1u);
        EXPECT_STREQ(text, "");
    });
}

struct store_case {
    const char* name;
    Error stored;
    int32_t code;
    std::string text;
};

class last_error_store : public ::testing::TestWithParam<store_case> {};

TEST_P(last_error_store, reads_back)
{
    on_fresh_thread([] {
        const store_case& row = GetParam();
        EXPECT_EQ(store_last_error(row.stored), row.stored.code);
        EXPECT_EQ(last_error_code(), row.code);
        EXPECT_EQ(last_error_text(), row.text);
    });
}

INSTANTIATE_TEST_SUITE_P(
    table, last_error_store,
    ::testing::Values(store_case{"text_kept", Error{-1009, "piSize == nullptr"}, -1009, "piSize == nullptr"},
                      store_case{"empty_text_is_the_name", Error{-1006, std::string{}}, -1006, "Invalid Handle"},
                      store_case{"unknown_code_named_by_number", Error{-1234, std::string{}}, -1234,
                                 "Unknown Error ID: -1234"},
                      store_case{"text_of_300_bytes_kept_whole", Error{-1001, std::string(300, 'a')}, -1001,
                                 std::string(300, 'a')},
                      store_case{"text_of_the_limit_kept_whole", Error{-1001, std::string(1024, 'b')}, -1001,
                                 std::string(1024, 'b')},
                      store_case{"longer_text_ends_in_the_mark_within_the_limit",
                                 Error{-1001, std::string(1025, 'c')}, -1001, std::string(1021, 'c') + "..."},
                      // The cut would fall inside a two- and a three-byte character.
                      store_case{"cut_never_splits_a_two_byte_character",
                                 Error{-1001, std::string(1020, 'd') + "\xC3\xA9" + std::string(10, 'd')}, -1001,
                                 std::string(1020, 'd') + "..."},
                      store_case{"cut_never_splits_a_three_byte_character",
                                 Error{-1001, std::string(1019, 'e') + "\xE2\x82\xAC" + std::string(10, 'e')},
                                 -1001, std::string(1019, 'e') + "..."},
                      store_case{"character_ending_at_the_cut_is_kept",
                                 Error{-1001, std::string(1019, 'f') + "\xC3\xA9" + std::string(10, 'f')}, -1001,
                                 std::string(1019, 'f') + "\xC3\xA9..."},
                      store_case{"success_leaves_nothing", Error{0, "ignored"}, 0, ""}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(last_error, a_success_never_clears_an_earlier_failure)
{
    on_fresh_thread([] {
        store_last_error({GC_ERR_TIMEOUT, "slow"});
        store_last_error({});
        store_last_error({0, "also a success"});
        EXPECT_EQ(last_error_code(), GC_ERR_TIMEOUT);
        EXPECT_EQ(last_error_text(), "slow");
    });
}

TEST(last_error, belongs_to_its_thread)
{
    store_last_error({GC_ERR_BUSY, "main thread"});
    on_fresh_thread([] {
        store_last_error({GC_ERR_IO, "worker"});
        EXPECT_EQ(last_error_text(), "worker");
    });
    EXPECT_EQ(last_error_code(), GC_ERR_BUSY);
    EXPECT_EQ(last_error_text(), "main thread");
}

// A long text follows the size protocol: the size query answers its length
// and the NUL, a buffer one byte short gets -1016 and keeps every byte, one
// of the size gets the whole text and nothing past its NUL.
TEST(last_error_copy, a_long_text_reads_back_whole_through_the_size_protocol)
{
    on_fresh_thread([] {
        std::string stored(900, 'z');
        stored += " the end";
        store_last_error({GC_ERR_ERROR, stored});
        GC_ERROR code = 0;
        size_t size = 0;
        ASSERT_EQ(copy_last_error(&code, nullptr, &size).code, 0);
        EXPECT_EQ(size, stored.size() + 1);

        std::vector<char> text(stored.size() + 100, 'x');
        size = stored.size();
        EXPECT_EQ(copy_last_error(&code, text.data(), &size).code, GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, stored.size() + 1);
        EXPECT_EQ(std::string(text.data(), text.size()), std::string(text.size(), 'x')) << "nothing is written";

        size = stored.size() + 1;
        ASSERT_EQ(copy_last_error(&code, text.data(), &size).code, 0);
        EXPECT_EQ(code, GC_ERR_ERROR);
        EXPECT_EQ(size, stored.size() + 1);
        EXPECT_EQ(std::string(text.data()), stored);
        EXPECT_EQ(std::string(text.data() + size, 99), std::string(99, 'x')) << "nothing past the NUL is written";
    });
}

TEST(last_error_copy, a_size_query_sets_code_and_size_only)
{
    on_fresh_thread([] {
        store_last_error({GC_ERR_NO_DATA, "empty"});
        GC_ERROR code = 0;
        size_t size = 0;
        EXPECT_EQ(copy_last_error(&code, nullptr, &size).code, 0);
        EXPECT_EQ(code, GC_ERR_NO_DATA);
        EXPECT_EQ(size, 6u);
    });
}

TEST(last_error_copy, a_buffer_one_byte_short_fails_after_setting_code_and_size)
{
    on_fresh_thread([] {
        store_last_error({GC_ERR_NO_DATA, "empty"});
        GC_ERROR code = 0;
        char text[5] = {'q', 'q', 'q', 'q', 'q'};
        size_t size = sizeof text;
        const Error result = copy_last_error(&code, text, &size);
        EXPECT_EQ(result.code, GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(code, GC_ERR_NO_DATA);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(text[0], 'q') << "nothing is copied into a buffer that is too small";
    });
}

TEST(last_error_copy, a_larger_buffer_gets_the_text_and_its_nul_only)
{
    on_fresh_thread([] {
        store_last_error({GC_ERR_NO_DATA, "ab"});
        GC_ERROR code = 0;
        std::vector<char> text(16, 'x');
        size_t size = text.size();
        ASSERT_EQ(copy_last_error(&code, text.data(), &size).code, 0);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(std::string(text.data(), text.size()), std::string("ab\0xxxxxxxxxxxxx", 16));
    });
}

TEST(last_error_copy, null_pointers_fail_in_order)
{
    on_fresh_thread([] {
        store_last_error({GC_ERR_ABORT, "stopped"});
        size_t size = 10;
        char text[10];
        const Error no_code = copy_last_error(nullptr, text, &size);
        EXPECT_EQ(no_code.code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(no_code.message, "piErrorCode == nullptr");
        EXPECT_EQ(size, 10u);

        GC_ERROR code = 0;
        const Error no_size = copy_last_error(&code, text, nullptr);
        EXPECT_EQ(no_size.code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(no_size.message, "piSize == nullptr");
        EXPECT_EQ(code, GC_ERR_ABORT) << "the code is written before the size is checked";
    });
}

} // namespace
