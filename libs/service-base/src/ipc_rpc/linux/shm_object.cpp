// POSIX shared-memory objects: creation, opening and release.
#include "ipc_rpc/linux/shm_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace ipc_rpc::impl {
namespace {

[[noreturn]] void throw_errno(int error, const char* text)
{
    throw std::system_error(error, std::system_category(), text);
}

} // namespace

shm_object::~shm_object()
{
    destroy();
}

shm_object::shm_object(shm_object&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      address_(std::exchange(other.address_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      name_(std::move(other.name_)),
      owner_(std::exchange(other.owner_, false))
{
    other.name_.clear();
}

shm_object& shm_object::operator=(shm_object&& other) noexcept
{
    if (this != &other) {
        destroy();
        fd_ = std::exchange(other.fd_, -1);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
        name_ = std::move(other.name_);
        other.name_.clear();
        owner_ = std::exchange(other.owner_, false);
    }
    return *this;
}

shm_object shm_object::create(const std::string& name, std::size_t length, mode_t mode)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw_errno(errno, "Failed to create shm via shm_open");
    auto fail = [&](const char* text) {
        const int error = errno;
        close(fd);
        shm_unlink(name.c_str());
        throw_errno(error, text);
    };
    if (fchmod(fd, mode) != 0)
        fail("Failed chmod on shared memory");
    if (ftruncate(fd, static_cast<off_t>(length)) != 0)
        fail("Failed to increase the size of the shared memory object");
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        fail("Failed to map the shm memory via shmat");
    shm_object object;
    object.fd_ = fd;
    object.address_ = address;
    object.length_ = length;
    object.name_ = name;
    object.owner_ = true;
    return object;
}

shm_object shm_object::open(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        throw_errno(errno, "Failed to open shm via shm_open");
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        throw_errno(error, "Failed to fetch the size of shared memory object");
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        const int error = errno;
        close(fd);
        throw_errno(error, "Failed to map the shared memory object via shmat");
    }
    shm_object object;
    object.fd_ = fd;
    object.address_ = address;
    object.length_ = length;
    object.name_ = name;
    object.owner_ = false;
    return object;
}

shm_object shm_object::create_anonymous(std::size_t length)
{
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        throw_errno(errno, "Failed to map the shm memory via shmat");
    shm_object object;
    object.address_ = address;
    object.length_ = length;
    return object;
}

void shm_object::destroy() noexcept
{
    if (address_ != nullptr)
        munmap(address_, length_);
    if (fd_ >= 0)
        close(fd_);
    if (owner_ && !name_.empty())
        shm_unlink(name_.c_str());
    fd_ = -1;
    address_ = nullptr;
    length_ = 0;
    name_.clear();
    owner_ = false;
}

} // namespace ipc_rpc::impl
