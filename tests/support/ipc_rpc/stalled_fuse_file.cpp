// A FUSE server of one file that never answers a flush.
#include "support/ipc_rpc/stalled_fuse_file.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ipc_rpc_test {
namespace {

constexpr uint64_t root_node = FUSE_ROOT_ID;
constexpr uint64_t file_node = 2;

fuse_attr attributes_of(uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == root_node ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.nlink = 1;
    attr.size = node == root_node ? 0 : 4096;
    attr.blksize = 4096;
    return attr;
}

template <class Body>
void answer(int device, const fuse_in_header& request, int error, const Body* body)
{
    std::vector<char> reply(sizeof(fuse_out_header) + (body != nullptr && error == 0 ? sizeof(Body) : 0));
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(reply.size());
    header.error = -error;
    header.unique = request.unique;
    std::memcpy(reply.data(), &header, sizeof header);
    if (reply.size() > sizeof header)
        std::memcpy(reply.data() + sizeof header, body, sizeof(Body));
    [[maybe_unused]] const auto written = ::write(device, reply.data(), reply.size());
}

void answer_empty(int device, const fuse_in_header& request, int error)
{
    answer<char>(device, request, error, nullptr);
}

} // namespace

stalled_fuse_file::stalled_fuse_file()
{
    char folder[] = "/tmp/orv-stalled-fuse-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    folder_ = folder;
    device_ = ipc_rpc::impl_linux::unique_fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device_)
        return;
    const std::string options = "fd=" + std::to_string(device_.get()) +
                                ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("orv-stalled", folder_.c_str(), "fuse.orv-stalled", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return;
    mounted_ = true;
    server_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
}

stalled_fuse_file::~stalled_fuse_file()
{
    release();
    if (mounted_)
        (void)::umount2(folder_.c_str(), MNT_DETACH);
    if (!folder_.empty())
        (void)::rmdir(folder_.c_str());
}

ipc_rpc::impl_linux::unique_fd stalled_fuse_file::open() const
{
    return ipc_rpc::impl_linux::unique_fd(::open((folder_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
}

void stalled_fuse_file::release()
{
    if (server_.joinable()) {
        server_.request_stop();
        server_.join();
    }
    // Closing the device aborts the connection: waiting requests fail.
    device_.reset();
}

void stalled_fuse_file::serve(std::stop_token stop)
{
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    while (!stop.stop_requested()) {
        pollfd readable{device_.get(), POLLIN, 0};
        if (::poll(&readable, 1, 20) <= 0)
            continue;
        const ssize_t got = ::read(device_.get(), buffer.data(), buffer.size());
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT)
                return;
            continue;
        }
        fuse_in_header request{};
        std::memcpy(&request, buffer.data(), sizeof request);
        const char* argument = buffer.data() + sizeof request;
        switch (request.opcode) {
        case FUSE_INIT: {
            fuse_init_in in{};
            std::memcpy(&in, argument, std::min<std::size_t>(sizeof in, got - sizeof request));
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
            out.max_readahead = in.max_readahead;
            out.max_write = 4096;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.time_gran = 1;
            answer(device_.get(), request, 0, &out);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributes_of(request.nodeid);
            answer(device_.get(), request, 0, &out);
            break;
        }
        case FUSE_LOOKUP: {
            if (std::strcmp(argument, "file") != 0) {
                answer_empty(device_.get(), request, ENOENT);
                break;
            }
            fuse_entry_out out{};
            out.nodeid = file_node;
            out.attr = attributes_of(file_node);
            answer(device_.get(), request, 0, &out);
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            out.fh = 1;
            answer(device_.get(), request, 0, &out);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_INTERRUPT:
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
            break; // never answered (a flush waits until the connection goes)
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
            answer_empty(device_.get(), request, 0);
            break;
        default:
            answer_empty(device_.get(), request, ENOSYS);
            break;
        }
    }
}

} // namespace ipc_rpc_test
