// The device's error events during a grab.
#include "device_error_watch.h"

#include <array>
#include <vector>

namespace gentl_consumer {

using namespace GenTL;

device_error_watch::device_error_watch(const gentl_library& library, DEV_HANDLE device,
                                       std::function<void(const device_error&)> on_error)
    : library_(library), device_(device), on_error_(std::move(on_error))
{
    if (library_.GCRegisterEvent(device_, EVENT_ERROR, &event_) != GC_ERR_SUCCESS) {
        event_ = nullptr;
        return;
    }
    waiter_ = std::jthread([this] { run(); });
}

device_error_watch::~device_error_watch()
{
    if (event_ == nullptr)
        return;
    // The waiting EventGetData ends only through EventKill (or an error arriving).
    (void)library_.EventKill(event_);
    if (waiter_.joinable())
        waiter_.join();
    (void)library_.GCUnregisterEvent(device_, EVENT_ERROR);
}

void device_error_watch::run()
{
    // The record's size is the producer's: a generous buffer, then the
    // standard's queries for the code and its text.
    std::array<char, 4096> record{};
    size_t size = record.size();
    if (library_.EventGetData(event_, record.data(), &size, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return; // killed: the grab ended without an error
    on_error_(read_error(record.data(), size));
}

device_error device_error_watch::read_error(const void* record, size_t size) const
{
    device_error error;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t code_size = sizeof error.code;
    if (library_.EventGetDataInfo(event_, record, size, EVENT_DATA_ID, &type, &error.code, &code_size) !=
        GC_ERR_SUCCESS)
        error.code = GC_ERR_ERROR;
    size_t text_size = 0;
    if (library_.EventGetDataInfo(event_, record, size, EVENT_DATA_VALUE, &type, nullptr, &text_size) ==
            GC_ERR_SUCCESS &&
        text_size > 0) {
        std::vector<char> text(text_size + 1, '\0');
        if (library_.EventGetDataInfo(event_, record, size, EVENT_DATA_VALUE, &type, text.data(), &text_size) ==
            GC_ERR_SUCCESS)
            error.text = text.data();
    }
    return error;
}

} // namespace gentl_consumer
