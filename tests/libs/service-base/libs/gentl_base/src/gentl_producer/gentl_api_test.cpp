// The GenTL header: packed record layouts as C and C++ compilers see them,
// and the constants consumers rely on.
#include "gentl_producer/gentl_api.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

extern "C" {
// Defined in the C file that returns the sizes a C compiler computes. C linkage is needed here:
// without it the names would be mangled for C++ and the test would not link.
size_t c_sizeof_ds_buffer_info_stacked(void);
size_t c_offsetof_ds_buffer_info_stacked_result(void);
size_t c_sizeof_single_chunk_data(void);
size_t c_sizeof_port_register_stack_entry(void);
size_t c_sizeof_event_new_buffer_data(void);
size_t c_sizeof_bool8(void);
}

namespace {

using namespace GenTL;

// The numbers assume 8-byte pointers and size_t: two 4-byte fields put pBuffer at 8, iSize follows
// at 16 and iResult at 24.
TEST(gentl_api, records_are_packed_with_the_standard_field_offsets)
{
    EXPECT_EQ(offsetof(DS_BUFFER_INFO_STACKED, iInfoCmd), 0u);
    EXPECT_EQ(offsetof(DS_BUFFER_INFO_STACKED, iType), 4u);
    EXPECT_EQ(offsetof(DS_BUFFER_INFO_STACKED, pBuffer), 8u);
    EXPECT_EQ(offsetof(DS_BUFFER_INFO_STACKED, iSize), 16u);
    EXPECT_EQ(offsetof(DS_BUFFER_INFO_STACKED, iResult), 24u);
    EXPECT_EQ(offsetof(DS_BUFFER_PART_INFO_STACKED, pBuffer), 16u);
    EXPECT_EQ(offsetof(DS_BUFFER_PART_INFO_STACKED, iSize), 24u);
    EXPECT_EQ(offsetof(SINGLE_CHUNK_DATA, ChunkLength), 16u);
    EXPECT_EQ(offsetof(PORT_REGISTER_STACK_ENTRY, Size), 16u);
    EXPECT_EQ(offsetof(EVENT_NEW_BUFFER_DATA, UserPointer), 8u);
    // Natural alignment would give the same offsets for this record, so the alignment of 1 is what
    // shows that it is packed.
    EXPECT_EQ(alignof(DS_BUFFER_INFO_STACKED), 1u);
}

TEST(gentl_api, a_c_compiler_sees_the_same_layouts)
{
    // The size also exposes padding at the end: a 4-byte iResult at 24 ends the packed record at
    // 28, where an aligned one would grow to 32.
    EXPECT_EQ(c_sizeof_ds_buffer_info_stacked(), sizeof(DS_BUFFER_INFO_STACKED));
    EXPECT_EQ(c_offsetof_ds_buffer_info_stacked_result(), offsetof(DS_BUFFER_INFO_STACKED, iResult));
    EXPECT_EQ(c_sizeof_single_chunk_data(), 24u);
    EXPECT_EQ(c_sizeof_port_register_stack_entry(), 24u);
    EXPECT_EQ(c_sizeof_event_new_buffer_data(), 16u);
    EXPECT_EQ(c_sizeof_bool8(), 1u);
}

TEST(gentl_api, scalar_types_and_constants)
{
    // The extra parentheses keep the comma of the template arguments from splitting the macro
    // argument.
    EXPECT_TRUE((std::is_same_v<bool8_t, int8_t>));
    EXPECT_TRUE((std::is_same_v<GC_ERROR, int32_t>));
    EXPECT_EQ(GENTL_INFINITE, 0xFFFFFFFFFFFFFFFFull);
    const TL_HANDLE invalid = GENTL_INVALID_HANDLE;
    EXPECT_EQ(invalid, nullptr);
    EXPECT_EQ(GC_ERR_AMBIGUOUS, -1023);
    EXPECT_EQ(GC_ERR_CUSTOM_ID, -10000);
    EXPECT_EQ(BUFFER_INFO_IS_COMPOSITE, 31);
    EXPECT_EQ(STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR, 15);
    EXPECT_EQ(EVENT_MODULE, 5);
    EXPECT_EQ(PORT_INFO_PORTNAME, 12);
}

} // namespace
