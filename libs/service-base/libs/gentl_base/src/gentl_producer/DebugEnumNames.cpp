// Name tables of the GenTL enumerations.
#include "gentl_producer/DebugEnumNames.h"

#include "gentl_producer/ProducerInfoIds.h"

#include <array>
#include <span>

namespace GenTL::Producer::Debug {
namespace {

// Each table lists the names of the values 0, 1, 2, … in order.
constexpr std::array tl_info_cmd{
    "TL_INFO_ID",          "TL_INFO_VENDOR",   "TL_INFO_MODEL",         "TL_INFO_VERSION",
    "TL_INFO_TLTYPE",      "TL_INFO_NAME",     "TL_INFO_PATHNAME",      "TL_INFO_DISPLAYNAME",
    "TL_INFO_CHAR_ENCODING", "TL_INFO_GENTL_VER_MAJOR", "TL_INFO_GENTL_VER_MINOR",
};
// The array's length follows from its initialiser and is the bound from_table checks, so a name
// added at the end extends the range by itself. A name inserted in the middle would shift the
// meaning of those after it.
constexpr std::array interface_info_cmd{"INTERFACE_INFO_ID", "INTERFACE_INFO_DISPLAYNAME", "INTERFACE_INFO_TLTYPE"};
// Runs from 0 to 9; DEVICE_INFO_ACCESS_STATUS is 5, and the value it reports is named by the next
// table.
constexpr std::array device_info_cmd{
    "DEVICE_INFO_ID",          "DEVICE_INFO_VENDOR",        "DEVICE_INFO_MODEL",
    "DEVICE_INFO_TLTYPE",      "DEVICE_INFO_DISPLAYNAME",   "DEVICE_INFO_ACCESS_STATUS",
    "DEVICE_INFO_USER_DEFINED_NAME", "DEVICE_INFO_SERIAL_NUMBER", "DEVICE_INFO_VERSION",
    "DEVICE_INFO_TIMESTAMP_FREQUENCY",
};
// What a device reports about itself, not what a caller asks for when opening it. The two
// enumerations overlap in number but not in meaning: 3 is NOACCESS here and CONTROL in
// device_access_flags, so the EnumKind passed in must be the right one.
constexpr std::array device_access_status{
    "DEVICE_ACCESS_STATUS_UNKNOWN",  "DEVICE_ACCESS_STATUS_READWRITE",      "DEVICE_ACCESS_STATUS_READONLY",
    "DEVICE_ACCESS_STATUS_NOACCESS", "DEVICE_ACCESS_STATUS_BUSY",           "DEVICE_ACCESS_STATUS_OPEN_READWRITE",
    "DEVICE_ACCESS_STATUS_OPEN_READONLY",
};
constexpr std::array device_access_flags{"DEVICE_ACCESS_UNKNOWN", "DEVICE_ACCESS_NONE", "DEVICE_ACCESS_READONLY",
                                         "DEVICE_ACCESS_CONTROL", "DEVICE_ACCESS_EXCLUSIVE"};
// Covers 0 to 15 and also names commands that DataStreamImpl::GetInfo answers with
// GC_ERR_NOT_IMPLEMENTED, such as STREAM_INFO_NUM_CHUNKS_MAX (11), so a refused query is still
// readable in the trace. The producer's own commands lie outside this table and are named in
// stream_info_name.
constexpr std::array stream_info_cmd{
    "STREAM_INFO_ID",           "STREAM_INFO_NUM_DELIVERED",      "STREAM_INFO_NUM_UNDERRUN",
    "STREAM_INFO_NUM_ANNOUNCED", "STREAM_INFO_NUM_QUEUED",        "STREAM_INFO_NUM_AWAIT_DELIVERY",
    "STREAM_INFO_NUM_STARTED",  "STREAM_INFO_PAYLOAD_SIZE",       "STREAM_INFO_IS_GRABBING",
    "STREAM_INFO_DEFINES_PAYLOADSIZE", "STREAM_INFO_TLTYPE",      "STREAM_INFO_NUM_CHUNKS_MAX",
    "STREAM_INFO_BUF_ANNOUNCE_MIN", "STREAM_INFO_BUF_ALIGNMENT",  "STREAM_INFO_FLOW_TABLE",
    "STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR",
};
// Two names to a row, so a row's first value is twice its index: BUFFER_INFO_TLTYPE opens the row
// with index 4 and is 8. The last name, BUFFER_INFO_IS_COMPOSITE, is 31.
constexpr std::array buffer_info_cmd{
    "BUFFER_INFO_BASE",          "BUFFER_INFO_SIZE",
    "BUFFER_INFO_USER_PTR",      "BUFFER_INFO_TIMESTAMP",
    "BUFFER_INFO_NEW_DATA",      "BUFFER_INFO_IS_QUEUED",
    "BUFFER_INFO_IS_ACQUIRING",  "BUFFER_INFO_IS_INCOMPLETE",
    "BUFFER_INFO_TLTYPE",        "BUFFER_INFO_SIZE_FILLED",
    "BUFFER_INFO_WIDTH",         "BUFFER_INFO_HEIGHT",
    "BUFFER_INFO_XOFFSET",       "BUFFER_INFO_YOFFSET",
    "BUFFER_INFO_XPADDING",      "BUFFER_INFO_YPADDING",
    "BUFFER_INFO_FRAMEID",       "BUFFER_INFO_IMAGEPRESENT",
    "BUFFER_INFO_IMAGEOFFSET",   "BUFFER_INFO_PAYLOADTYPE",
    "BUFFER_INFO_PIXELFORMAT",   "BUFFER_INFO_PIXELFORMAT_NAMESPACE",
    "BUFFER_INFO_DELIVERED_IMAGEHEIGHT", "BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE",
    "BUFFER_INFO_CHUNKLAYOUTID", "BUFFER_INFO_FILENAME",
    "BUFFER_INFO_PIXEL_ENDIANNESS", "BUFFER_INFO_DATA_SIZE",
    "BUFFER_INFO_TIMESTAMP_NS",  "BUFFER_INFO_DATA_LARGER_THAN_BUFFER",
    "BUFFER_INFO_CONTAINS_CHUNKDATA", "BUFFER_INFO_IS_COMPOSITE",
};
// Covers 0 to 14. dump_void_ptr switches on the same enumeration to read a buffer, so a new data
// type needs a name here and a case there.
constexpr std::array info_datatype{
    "INFO_DATATYPE_UNKNOWN", "INFO_DATATYPE_STRING", "INFO_DATATYPE_STRINGLIST", "INFO_DATATYPE_INT16",
    "INFO_DATATYPE_UINT16",  "INFO_DATATYPE_INT32",  "INFO_DATATYPE_UINT32",     "INFO_DATATYPE_INT64",
    "INFO_DATATYPE_UINT64",  "INFO_DATATYPE_FLOAT64", "INFO_DATATYPE_PTR",       "INFO_DATATYPE_BOOL8",
    "INFO_DATATYPE_SIZET",   "INFO_DATATYPE_BUFFER", "INFO_DATATYPE_PTRDIFF",
};
// Covers 0 to 10, with the register address at 7 and the file size at 8.
constexpr std::array url_info_cmd{
    "URL_INFO_URL",            "URL_INFO_SCHEMA_VER_MAJOR", "URL_INFO_SCHEMA_VER_MINOR", "URL_INFO_FILE_VER_MAJOR",
    "URL_INFO_FILE_VER_MINOR", "URL_INFO_FILE_VER_SUBMINOR", "URL_INFO_FILE_SHA1_HASH",  "URL_INFO_FILE_REGISTER_ADDRESS",
    "URL_INFO_FILE_SIZE",      "URL_INFO_SCHEME",           "URL_INFO_FILENAME",
};
// Covers 0 to 12. The two byte orders (5 and 6) and the four access kinds (7 to 10) are separate
// commands, each with its own name.
constexpr std::array port_info_cmd{
    "PORT_INFO_ID",           "PORT_INFO_VENDOR",     "PORT_INFO_MODEL",         "PORT_INFO_TLTYPE",
    "PORT_INFO_MODULE",       "PORT_INFO_LITTLE_ENDIAN", "PORT_INFO_BIG_ENDIAN", "PORT_INFO_ACCESS_READ",
    "PORT_INFO_ACCESS_WRITE", "PORT_INFO_ACCESS_NA",  "PORT_INFO_ACCESS_NI",     "PORT_INFO_VERSION",
    "PORT_INFO_PORTNAME",
};
// Here 0 is a real event, EVENT_ERROR, and not an "unknown" entry as in some of the other tables.
constexpr std::array event_type{"EVENT_ERROR",          "EVENT_NEW_BUFFER",    "EVENT_FEATURE_INVALIDATE",
                                "EVENT_FEATURE_CHANGE", "EVENT_REMOTE_DEVICE", "EVENT_MODULE"};
constexpr std::array event_info_cmd{"EVENT_EVENT_TYPE", "EVENT_NUM_IN_QUEUE", "EVENT_NUM_FIRED", "EVENT_SIZE_MAX",
                                    "EVENT_INFO_DATA_SIZE_MAX"};
constexpr std::array event_data_info_cmd{"EVENT_DATA_ID", "EVENT_DATA_VALUE", "EVENT_DATA_NUMID"};
// A single name: only 0 is found here, and 1 is traced as a plain number.
constexpr std::array acq_start_flags{"ACQ_START_FLAGS_DEFAULT"};
constexpr std::array acq_stop_flags{"ACQ_STOP_FLAGS_DEFAULT", "ACQ_STOP_FLAGS_KILL"};
// Covers 0 to 4, the operations FlushQueue takes.
constexpr std::array acq_queue_type{"ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD", "ACQ_QUEUE_ALL_TO_INPUT",
                                    "ACQ_QUEUE_UNQUEUED_TO_INPUT", "ACQ_QUEUE_ALL_DISCARD"};
// -1001 … -1023, in that order.
constexpr std::array gc_error_failures{
    "GC_ERR_ERROR",           "GC_ERR_NOT_INITIALIZED",   "GC_ERR_NOT_IMPLEMENTED", "GC_ERR_RESOURCE_IN_USE",
    "GC_ERR_ACCESS_DENIED",   "GC_ERR_INVALID_HANDLE",    "GC_ERR_INVALID_ID",      "GC_ERR_NO_DATA",
    "GC_ERR_INVALID_PARAMETER", "GC_ERR_IO",              "GC_ERR_TIMEOUT",         "GC_ERR_ABORT",
    "GC_ERR_INVALID_BUFFER",  "GC_ERR_NOT_AVAILABLE",     "GC_ERR_INVALID_ADDRESS", "GC_ERR_BUFFER_TOO_SMALL",
    "GC_ERR_INVALID_INDEX",   "GC_ERR_PARSING_CHUNK_DATA", "GC_ERR_INVALID_VALUE",  "GC_ERR_RESOURCE_EXHAUSTED",
    "GC_ERR_OUT_OF_MEMORY",   "GC_ERR_BUSY",              "GC_ERR_AMBIGUOUS",
};

// The one value outside the tables that from_table can name. Only exactly 1000 matches; 1001 has
// no name unless a function such as stream_info_name handles it first.
constexpr int32_t custom_id = 1000;

// Returns a string literal, which stays valid for the whole run, or null when the value has no
// name. Negative values are refused before the cast to size_t, and a null custom_name leaves 1000
// without a name too.
const char* from_table(std::span<const char* const> names, const char* custom_name, int32_t value) noexcept
{
    if (value >= 0 && static_cast<size_t>(value) < names.size())
        return names[static_cast<size_t>(value)];
    if (value == custom_id)
        return custom_name;
    return nullptr;
}

// Success and the custom id stand apart from the block of failures and are tested first. The
// failures count downwards, so the index is -1001 - value: -1005 gives 4, GC_ERR_ACCESS_DENIED.
// Both ends are checked, as -1000 gives -1 and -1024 gives 23, one past the last name.
const char* gc_error_name(int32_t value) noexcept
{
    if (value == 0)
        return "GC_ERR_SUCCESS";
    if (value == -10000)
        return "GC_ERR_CUSTOM_ID";
    const int32_t index = -1001 - value;
    if (index >= 0 && static_cast<size_t>(index) < gc_error_failures.size())
        return gc_error_failures[static_cast<size_t>(index)];
    return nullptr;
}

// The producer's own commands are matched before the table. The table lookup gets no custom name,
// so a value of 1000 has a name only if one of these cases claims it.
const char* stream_info_name(int32_t value) noexcept
{
    switch (value) {
    case STREAM_INFO_VLM_NUM_TRANSMISSION_DROP: return "STREAM_INFO_VLM_NUM_TRANSMISSION_DROP";
    case STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY: return "STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY";
    case STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN: return "STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN";
    default: return from_table(stream_info_cmd, nullptr, value);
    }
}

// The three-value type of the stream's combined count query has no place in the table and is
// tested first; without this the trace would not show it by its own name.
const char* info_datatype_name(int32_t value) noexcept
{
    if (value == INFO_DATATYPE_VLM_SIZET3)
        return "INFO_DATATYPE_VLM_SIZET3";
    return from_table(info_datatype, "INFO_DATATYPE_CUSTOM_ID", value);
}

} // namespace

// Picks the table by kind, since the same number means something else in each enumeration: 1 is
// TL_INFO_VENDOR, STREAM_INFO_NUM_DELIVERED or ACQ_STOP_FLAGS_KILL. Null means no name, and
// dump_enum then prints the number. The switch has no default, so a compiler that checks enum
// switches can point out a kind added without a case.
const char* enum_name(EnumKind kind, int32_t value) noexcept
{
    switch (kind) {
    case EnumKind::TlInfoCmd: return from_table(tl_info_cmd, "TL_INFO_CUSTOM_ID", value);
    case EnumKind::InterfaceInfoCmd: return from_table(interface_info_cmd, "INTERFACE_INFO_CUSTOM_ID", value);
    case EnumKind::DeviceInfoCmd: return from_table(device_info_cmd, "DEVICE_INFO_CUSTOM_ID", value);
    case EnumKind::DeviceAccessStatus:
        return from_table(device_access_status, "DEVICE_ACCESS_STATUS_CUSTOM_ID", value);
    case EnumKind::DeviceAccessFlags: return from_table(device_access_flags, "DEVICE_ACCESS_CUSTOM_ID", value);
    case EnumKind::StreamInfoCmd: return stream_info_name(value);
    case EnumKind::BufferInfoCmd: return from_table(buffer_info_cmd, "BUFFER_INFO_CUSTOM_ID", value);
    case EnumKind::InfoDatatype: return info_datatype_name(value);
    case EnumKind::UrlInfoCmd: return from_table(url_info_cmd, "URL_INFO_CUSTOM_ID", value);
    case EnumKind::PortInfoCmd: return from_table(port_info_cmd, "PORT_INFO_CUSTOM_ID", value);
    case EnumKind::EventType: return from_table(event_type, "EVENT_CUSTOM_ID", value);
    case EnumKind::EventInfoCmd: return from_table(event_info_cmd, "EVENT_INFO_CUSTOM_ID", value);
    case EnumKind::EventDataInfoCmd: return from_table(event_data_info_cmd, "EVENT_DATA_CUSTOM_ID", value);
    case EnumKind::AcqStartFlags: return from_table(acq_start_flags, "ACQ_START_FLAGS_CUSTOM_ID", value);
    case EnumKind::AcqStopFlags: return from_table(acq_stop_flags, "ACQ_STOP_FLAGS_CUSTOM_ID", value);
    case EnumKind::AcqQueueType: return from_table(acq_queue_type, "ACQ_QUEUE_CUSTOM_ID", value);
    case EnumKind::GcError: return gc_error_name(value);
    }
    // Reached only with a kind that none of the cases handles; it is treated like a value without
    // a name.
    return nullptr;
}

} // namespace GenTL::Producer::Debug
