/* The GenTL header compiled as C: its size checks hold for a C consumer too,
   and these report the record layouts a C compiler sees. */
#include "gentl_producer/gentl_api.h"

#include <stddef.h>

size_t c_sizeof_ds_buffer_info_stacked(void) { return sizeof(DS_BUFFER_INFO_STACKED); }
size_t c_offsetof_ds_buffer_info_stacked_result(void) { return offsetof(DS_BUFFER_INFO_STACKED, iResult); }
size_t c_sizeof_single_chunk_data(void) { return sizeof(SINGLE_CHUNK_DATA); }
size_t c_sizeof_port_register_stack_entry(void) { return sizeof(PORT_REGISTER_STACK_ENTRY); }
size_t c_sizeof_event_new_buffer_data(void) { return sizeof(EVENT_NEW_BUFFER_DATA); }
size_t c_sizeof_bool8(void) { return sizeof(bool8_t); }
