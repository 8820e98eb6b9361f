// The upload record: its destructor waits for the upload it describes.
#include "gds_service/rpc/firmware_upload_op.h"

namespace gds_service::rpc {

firmware_upload_op::firmware_upload_op(std::string id, std::uint32_t upload_flags)
    : device_id(std::move(id)), flags(upload_flags)
{
}

firmware_upload_op::~firmware_upload_op()
{
    // The upload holds no owning reference to its record, so this never runs
    // on the upload thread; should it ever, joining there would abort.
    if (completion.joinable() && completion.get_id() == std::this_thread::get_id())
        completion.detach();
}

void firmware_upload_op::attach_reporter(interface_base& to)
{
    const std::lock_guard lock(report_mutex_);
    reporter_ = &to;
}

void firmware_upload_op::detach_reporter()
{
    const std::lock_guard lock(report_mutex_);
    reporter_ = nullptr;
}

} // namespace gds_service::rpc
