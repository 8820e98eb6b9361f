// Sealed memory files: creation, checked adoption and release.
#include "ipc_rpc/linux/shm_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace ipc_rpc::impl {
namespace {

// The header writes the seals as plain numbers and does not include fcntl.h, so the build fails
// here if they ever differ from the system's macros.
static_assert(shm_object::required_seals == (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL));

// Callers pass errno as an argument, so it is read before building the exception can change it.
[[noreturn]] void throw_errno(int error, const char* text)
{
    throw std::system_error(error, std::system_category(), text);
}

void* map_shared(int fd, std::size_t length, const char* text, int protection = PROT_READ | PROT_WRITE)
{
    void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
    // mmap reports failure as MAP_FAILED, which is not null; stored in address_, it would look
    // like a live mapping to destroy().
    if (address == MAP_FAILED)
        throw_errno(errno, text);
    return address;
}

} // namespace

shm_object::~shm_object()
{
    destroy();
}

shm_object::shm_object(shm_object&& other) noexcept
    : fd_(std::move(other.fd_)),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      writable_(std::exchange(other.writable_, true)),
      name_(std::move(other.name_))
{
    // A moved-from string may hold anything, so it is cleared to leave the source as empty as a
    // new object.
    other.name_.clear();
}

shm_object& shm_object::operator=(shm_object&& other) noexcept
{
    if (this != &other) {
        // Releases the old mapping before its address and length are overwritten; on a self-move
        // this would unmap the memory being moved, hence the check above.
        destroy();
        fd_ = std::move(other.fd_);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        writable_ = std::exchange(other.writable_, true);
        name_ = std::move(other.name_);
        other.name_.clear();
    }
    return *this;
}

shm_object shm_object::create(const std::string& name, std::size_t length)
{
    impl_linux::unique_fd fd(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        throw_errno(errno, "Failed to create a shared memory file");
    // Must come before sealing: a new memory file has length 0, and the grow seal would make this
    // call fail.
    if (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0)
        throw_errno(errno, "Failed to set the size of the shared memory object");
    if (::fcntl(fd.get(), F_ADD_SEALS, required_seals) != 0)
        throw_errno(errno, "Failed to seal the shared memory object");
    shm_object object;
    // The local fd still owns the descriptor here, so it is closed if mapping throws.
    object.address_ = map_shared(fd.get(), length, "Failed to map the shared memory object");
    object.length_ = length;
    object.fd_ = std::move(fd);
    object.name_ = name;
    return object;
}

shm_object shm_object::adopt(impl_linux::unique_fd descriptor, std::size_t expected_length)
{
    if (!descriptor)
        throw_errno(EBADF, "No shared memory object received");
    // Seals first: once they are in place the size checked next cannot change.
    const int seals = ::fcntl(descriptor.get(), F_GET_SEALS);
    // The sign test matters: -1 has all bits set and would pass the mask. With required bits 0x7,
    // seals 0x6 are refused and 0xF accepted, since extra seals do no harm to this check.
    if (seals < 0 || (seals & required_seals) != required_seals)
        throw_errno(EPERM, "Received shared memory object is not sealed");
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0)
        throw_errno(errno, "Failed to fetch the size of shared memory object");
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) != expected_length)
        throw_errno(EINVAL, "Received shared memory object has the wrong size");
    // A descriptor opened for reading only is mapped for reading only.
    const int status = ::fcntl(descriptor.get(), F_GETFL);
    if (status < 0)
        throw_errno(errno, "Failed to fetch the access of the shared memory object");
    // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared.
    // Asking for a shared writable mapping of such a descriptor would fail with EACCES.
    const bool read_only = (status & O_ACCMODE) == O_RDONLY;
    shm_object object;
    object.address_ = map_shared(descriptor.get(), expected_length, "Failed to map the shared memory object",
                                 read_only ? PROT_READ : PROT_READ | PROT_WRITE);
    object.length_ = expected_length;
    object.writable_ = !read_only;
    return object; // the descriptor closes here; the mapping stays
}

shm_object shm_object::create_anonymous(std::size_t length)
{
    shm_object object;
    object.address_ = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (object.address_ == MAP_FAILED) {
        // The throw runs object's destructor, which would otherwise pass MAP_FAILED to munmap.
        object.address_ = nullptr;
        throw_errno(errno, "Failed to map the shared memory object");
    }
    object.length_ = length;
    return object;
}

// Leaves address and length cleared, so a second call, such as the destructor's after an explicit
// one, unmaps nothing.
void shm_object::destroy() noexcept
{
    if (address_ != nullptr)
        ::munmap(address_, length_);
    fd_.reset();
    address_ = nullptr;
    length_ = 0;
    name_.clear();
}

} // namespace ipc_rpc::impl
