// A FUSE server of one file that never answers a flush, in a process of its own.
#include "support/ipc_rpc/stalled_fuse_file.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    // Fixed room: the server runs in a forked copy of a threaded process.
    char reply[sizeof(fuse_out_header) + 256];
    static_assert(sizeof(Body) <= 256);
    const std::size_t length = sizeof(fuse_out_header) + (body != nullptr && error == 0 ? sizeof(Body) : 0);
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(length);
    header.error = -error;
    header.unique = request.unique;
    std::memcpy(reply, &header, sizeof header);
    if (length > sizeof header)
        std::memcpy(reply + sizeof header, body, sizeof(Body));
    [[maybe_unused]] const auto written = ::write(device, reply, length);
}

void answer_empty(int device, const fuse_in_header& request, int error)
{
    answer<char>(device, request, error, nullptr);
}

/// Reads /proc/<pid>/<leaf> into `out` (zero-terminated); the length, or -1
/// when the process is gone. System calls only.
ssize_t read_process_file(pid_t pid, const char* leaf, char* out, std::size_t size) noexcept
{
    char path[64] = "/proc/";
    std::size_t at = 6;
    char digits[16];
    std::size_t count = 0;
    for (auto value = static_cast<unsigned long>(pid); value != 0 || count == 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0)
        path[at++] = digits[--count];
    path[at++] = '/';
    for (const char* c = leaf; *c != '\0' && at + 1 < sizeof path; ++c)
        path[at++] = *c;
    path[at] = '\0';
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    ssize_t got = -1;
    do
        got = ::read(file, out, size - 1);
    while (got < 0 && errno == EINTR);
    ::close(file);
    if (got < 0)
        return -1;
    out[got] = '\0';
    return got;
}

/// The pending signal set of a /proc status line ("SigPnd:", "ShdPnd:").
uint64_t pending_signals(const char* status, const char* key) noexcept
{
    const char* line = std::strstr(status, key);
    if (line == nullptr)
        return 0;
    uint64_t set = 0;
    for (const char* c = line + std::strlen(key); *c != '\n' && *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9')
            set = set << 4 | static_cast<uint64_t>(*c - '0');
        else if (*c >= 'a' && *c <= 'f')
            set = set << 4 | static_cast<uint64_t>(*c - 'a' + 10);
    }
    return set;
}

/// Whether the test's process is ending: gone, a zombie, its main thread
/// exiting, or a fatal signal delivered (every thread of a killed process
/// has SIGKILL pending, also one that waits in a close and cannot act on it).
bool process_ending(pid_t pid) noexcept
{
    constexpr unsigned long exiting_flag = 0x4; // PF_EXITING
    static char stat[4096];
    if (read_process_file(pid, "stat", stat, sizeof stat) <= 0)
        return true;
    const char* name_end = std::strrchr(stat, ')');
    if (name_end == nullptr || name_end[1] != ' ' || name_end[2] == '\0' || name_end[3] != ' ')
        return true;
    const char state = name_end[2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return true;
    // The flags are the sixth field after the state: skip the parent, the
    // group, the session, the terminal and its group.
    const char* field = name_end + 4;
    for (int skipped = 0; skipped < 5 && field != nullptr; ++skipped) {
        field = std::strchr(field, ' ');
        if (field != nullptr)
            ++field;
    }
    if (field != nullptr && (std::strtoul(field, nullptr, 10) & exiting_flag) != 0)
        return true;
    static char status[8192];
    if (read_process_file(pid, "status", status, sizeof status) <= 0)
        return true;
    constexpr uint64_t kill_bit = uint64_t{1} << (SIGKILL - 1);
    return ((pending_signals(status, "\nSigPnd:") | pending_signals(status, "\nShdPnd:")) & kill_bit) != 0;
}

/// One request, answered (a flush never is: it waits until the connection goes).
void serve_request(int device, const char* buffer, ssize_t got) noexcept
{
    fuse_in_header request{};
    std::memcpy(&request, buffer, sizeof request);
    const char* argument = buffer + sizeof request;
    switch (request.opcode) {
    case FUSE_INIT: {
        fuse_init_in in{};
        std::memcpy(&in, argument, std::min<std::size_t>(sizeof in, static_cast<std::size_t>(got) - sizeof request));
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = in.max_readahead;
        out.max_write = 4096;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        answer(device, request, 0, &out);
        break;
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attributes_of(request.nodeid);
        answer(device, request, 0, &out);
        break;
    }
    case FUSE_LOOKUP: {
        if (std::strcmp(argument, "file") != 0) {
            answer_empty(device, request, ENOENT);
            break;
        }
        fuse_entry_out out{};
        out.nodeid = file_node;
        out.attr = attributes_of(file_node);
        answer(device, request, 0, &out);
        break;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        answer(device, request, 0, &out);
        break;
    }
    case FUSE_FLUSH:
    case FUSE_INTERRUPT:
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
        break;
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
        answer_empty(device, request, 0);
        break;
    default:
        answer_empty(device, request, ENOSYS);
        break;
    }
}

// The requests' room (the kernel asks for at least this much).
char request_buffer[FUSE_MIN_READ_BUFFER + (1 << 16)];

/// The server process: system calls only (a copy of a threaded process).
/// Ends when it is killed, when the connection goes, or when the test's
/// process is ending; then the mount goes too.
[[noreturn]] void run_server(int device, pid_t owner, const char* folder) noexcept
{
    (void)::prctl(PR_SET_NAME, "orv-stalled-fs", 0, 0, 0);
    if (device > 0)
        (void)::syscall(SYS_close_range, 0U, static_cast<unsigned>(device - 1), 0U);
    (void)::syscall(SYS_close_range, static_cast<unsigned>(device + 1), ~0U, 0U);
    constexpr int owner_check_ms = 50;
    for (;;) {
        if (process_ending(owner))
            break;
        pollfd readable{device, POLLIN, 0};
        const int ready = ::poll(&readable, 1, owner_check_ms);
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(device, request_buffer, sizeof request_buffer);
        if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != ENOENT)
                break; // the connection is gone
            continue;
        }
        serve_request(device, request_buffer, got);
    }
    (void)::umount2(folder, MNT_DETACH);
    (void)::rmdir(folder);
    ::_exit(0); // the device closes with it: every waiting close returns
}

} // namespace

stalled_fuse_file::stalled_fuse_file()
{
    char folder[] = "/tmp/orv-stalled-fuse-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return;
    folder_ = folder;
    ipc_rpc::impl_linux::unique_fd device(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device)
        return;
    const std::string options =
        "fd=" + std::to_string(device.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("orv-stalled", folder_.c_str(), "fuse.orv-stalled", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return;
    owner_ = ::getpid();
    // Forked twice, in a session of its own: outside the test's process tree
    // and group, so that a harness that kills a timed-out test with its
    // children leaves the server to see it and remove the mount.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        (void)::umount2(folder_.c_str(), MNT_DETACH);
        return;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        (void)::setsid();
        const pid_t server = ::fork();
        if (server == 0)
            run_server(device.get(), owner_, folder_.c_str());
        (void)!::write(report[1], &server, sizeof server);
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t server = -1;
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (::read(report[0], &server, sizeof server) != static_cast<ssize_t>(sizeof server))
            server = -1;
    }
    ::close(report[0]);
    if (server > 0)
        server_ = ipc_rpc::impl_linux::unique_fd(static_cast<int>(::syscall(SYS_pidfd_open, server, 0U)));
    if (!server_) {
        if (server > 0)
            (void)::kill(server, SIGKILL);
        (void)::umount2(folder_.c_str(), MNT_DETACH);
        return;
    }
    mounted_ = true;
    // The server's is the only copy of the device now.
}

stalled_fuse_file::~stalled_fuse_file()
{
    if (::getpid() != owner_ && owner_ != -1)
        return; // a forked copy: the mount is its maker's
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
    if (!server_ || ::getpid() != owner_)
        return;
    (void)::syscall(SYS_pidfd_send_signal, server_.get(), SIGKILL, nullptr, 0U);
    // Readable once it has ended: its device is closed, the connection aborted.
    pollfd ended{server_.get(), POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    server_.reset();
}

} // namespace ipc_rpc_test
