// Preloaded in front of umockdev's preload in every process of an emulated
// USB bus (cmake/run_under_umockdev.sh): the opens and closes that change
// umockdev's tables of emulated descriptors take turns within a process.
//
// umockdev's preload (0.17.16) ties each descriptor it opens on a device
// node to its connection to the emulation in a table that its open and
// close change without a lock (open adds the row after it has let go of its
// path lock); netlink sockets it wraps go into another such table. Two
// threads opening at once can write the same free row: one file is then
// tied to nothing (each of its ioctls reaches the node's FIFO itself and
// fails with ENOTTY, so libusb's transfers on it fail at submission), or
// tied to the other file's connection (its requests go to the other file's
// node, which wakes a FIFO this file does not poll: they are never reaped,
// and not even a cancel brings them back). usbfs has no such table.
//
// Only what can change those tables takes a turn: opens of a /dev path
// (umockdev adds a row even for one that fails), netlink sockets, and the
// closes of the descriptors those gave, or of -1 (which drops a failed
// open's row). Every other open and close passes straight through, so a
// close that waits (a file whose server does not answer) never holds up
// another thread's. The turns are one recursive lock, also held across
// fork so that a child never starts with a table half written.
//
// A netlink socket is also a uevent listener of the bus: umockdev's sender
// connects to it and then sends, and ends the whole sending program when the
// send fails, which it does if the listener closed in between. Its close
// therefore waits while the bus sends (a shared flock on the bus's lock file,
// which the bus holds exclusively around each send; uevent_listeners.h).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#define TRACKED_DESCRIPTORS 65536
// The bus's lock file in the testbed's root (UMOCKDEV_DIR).
#define UEVENT_SENDS_LOCK "uevent-sends.lock"
// What a tracked descriptor is.
#define TRACKED_DEVICE 1
#define TRACKED_LISTENER 2

static pthread_mutex_t turns = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// Descriptors umockdev may hold a row for (opened on /dev, netlink), and which.
static atomic_uchar tracked[TRACKED_DESCRIPTORS];

typedef int (*open_function)(const char*, int, ...);
typedef int (*open_fortified_function)(const char*, int);
typedef int (*openat_function)(int, const char*, int, ...);
typedef FILE* (*fopen_function)(const char*, const char*);
typedef int (*fclose_function)(FILE*);
typedef int (*close_function)(int);
typedef int (*socket_function)(int, int, int);

static open_function next_open;
static open_function next_open64;
static open_fortified_function next_open_2;
static open_fortified_function next_open64_2;
static openat_function next_openat;
static openat_function next_openat64;
static fopen_function next_fopen;
static fopen_function next_fopen64;
static fclose_function next_fclose;
static close_function next_close;
static socket_function next_socket;

static void take_turn(void) { pthread_mutex_lock(&turns); }
static void end_turn(void) { pthread_mutex_unlock(&turns); }
// The child's only thread is not the one that took the turn before the fork
// (a recursive lock cannot be let go by another thread): it starts afresh.
static void start_afresh(void)
{
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    turns = fresh;
}

static void* next_of(const char* name)
{
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL) {
        static const char message[] = "preload_file_table_turns: a function to wrap was not found\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        abort();
    }
    return found;
}

static void find_next_functions(void)
{
    next_open = (open_function)next_of("open");
    next_open64 = (open_function)next_of("open64");
    next_open_2 = (open_fortified_function)next_of("__open_2");
    next_open64_2 = (open_fortified_function)next_of("__open64_2");
    next_openat = (openat_function)next_of("openat");
    next_openat64 = (openat_function)next_of("openat64");
    next_fopen = (fopen_function)next_of("fopen");
    next_fopen64 = (fopen_function)next_of("fopen64");
    next_fclose = (fclose_function)next_of("fclose");
    next_close = (close_function)next_of("close");
    next_socket = (socket_function)next_of("socket");
    (void)pthread_atfork(take_turn, end_turn, start_afresh);
}

// Other libraries' constructors open files before this one's would run.
static pthread_once_t found_next = PTHREAD_ONCE_INIT;
static void find_next(void) { (void)pthread_once(&found_next, find_next_functions); }
__attribute__((constructor)) static void find_next_at_load(void) { find_next(); }

static bool is_device_path(const char* path) { return path != NULL && strncmp(path, "/dev/", 5) == 0; }

static unsigned char tracked_as(int descriptor)
{
    return descriptor >= 0 && descriptor < TRACKED_DESCRIPTORS ? atomic_load(&tracked[descriptor]) : 0;
}

static bool is_tracked(int descriptor) { return tracked_as(descriptor) != 0; }

/// Records what a new descriptor is: one umockdev may hold a row for, or not
/// (0: a number reused by a descriptor that did not come through here).
static void note_opened(int descriptor, unsigned char kind)
{
    if (descriptor >= 0 && descriptor < TRACKED_DESCRIPTORS)
        atomic_store(&tracked[descriptor], kind);
}

/// Waits until the bus sends no uevent, and keeps it from starting one until
/// the returned descriptor is closed; -1 outside a bus (or one this process
/// cannot reach).
static int hold_off_uevent_sends(void)
{
    const char* root = getenv("UMOCKDEV_DIR");
    if (root == NULL)
        return -1;
    char path[4096];
    if (snprintf(path, sizeof path, "%s/" UEVENT_SENDS_LOCK, root) >= (int)sizeof path)
        return -1;
    const int lock = next_open(path, O_RDONLY | O_CLOEXEC);
    if (lock < 0)
        return -1;
    note_opened(lock, 0);
    while (flock(lock, LOCK_SH) != 0)
        if (errno != EINTR)
            break;
    return lock;
}

static bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The mode an open call carries after `flags` only when it may create a file.
#define MODE_AFTER(flags)                                                                                              \
    ({                                                                                                                 \
        mode_t mode_ = 0;                                                                                              \
        if (takes_mode(flags)) {                                                                                       \
            va_list arguments_;                                                                                        \
            va_start(arguments_, flags);                                                                               \
            mode_ = va_arg(arguments_, mode_t);                                                                        \
            va_end(arguments_);                                                                                        \
        }                                                                                                              \
        mode_;                                                                                                         \
    })

/// The descriptor an open of `path` gives, made by `open_call`: a device
/// path's open takes a turn (umockdev adds its row in it).
#define OPENED_IN_TURN(path, open_call)                                                                                \
    ({                                                                                                                 \
        const bool device_ = is_device_path(path);                                                                     \
        if (device_)                                                                                                   \
            take_turn();                                                                                               \
        const int descriptor_ = (open_call);                                                                           \
        note_opened(descriptor_, device_ ? TRACKED_DEVICE : 0);                                                        \
        if (device_)                                                                                                   \
            end_turn();                                                                                                \
        descriptor_;                                                                                                   \
    })

int open(const char* path, int flags, ...)
{
    find_next();
    const mode_t mode = MODE_AFTER(flags);
    return OPENED_IN_TURN(path, next_open(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    find_next();
    const mode_t mode = MODE_AFTER(flags);
    return OPENED_IN_TURN(path, next_open64(path, flags, mode));
}

int __open_2(const char* path, int flags)
{
    find_next();
    return OPENED_IN_TURN(path, next_open_2(path, flags));
}

int __open64_2(const char* path, int flags)
{
    find_next();
    return OPENED_IN_TURN(path, next_open64_2(path, flags));
}

int openat(int folder, const char* path, int flags, ...)
{
    find_next();
    const mode_t mode = MODE_AFTER(flags);
    return OPENED_IN_TURN(path, next_openat(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...)
{
    find_next();
    const mode_t mode = MODE_AFTER(flags);
    return OPENED_IN_TURN(path, next_openat64(folder, path, flags, mode));
}

static FILE* fopen_with(fopen_function next, const char* path, const char* mode)
{
    find_next();
    const bool device = is_device_path(path);
    if (device)
        take_turn();
    FILE* file = next(path, mode);
    if (file != NULL)
        note_opened(fileno(file), device ? TRACKED_DEVICE : 0);
    if (device)
        end_turn();
    return file;
}

FILE* fopen(const char* path, const char* mode)
{
    find_next();
    return fopen_with(next_fopen, path, mode);
}
FILE* fopen64(const char* path, const char* mode)
{
    find_next();
    return fopen_with(next_fopen64, path, mode);
}

int fclose(FILE* file)
{
    find_next();
    const int descriptor = file != NULL ? fileno(file) : -1;
    if (!is_tracked(descriptor))
        return next_fclose(file);
    take_turn();
    atomic_store(&tracked[descriptor], 0);
    const int result = next_fclose(file);
    end_turn();
    return result;
}

int close(int descriptor)
{
    find_next();
    const unsigned char kind = tracked_as(descriptor);
    if (descriptor != -1 && kind == 0)
        return next_close(descriptor);
    const int sends_held_off = kind == TRACKED_LISTENER ? hold_off_uevent_sends() : -1;
    take_turn();
    if (descriptor >= 0)
        atomic_store(&tracked[descriptor], 0);
    const int result = next_close(descriptor);
    const int error = errno; // the caller's close's, not the lock file's
    end_turn();
    if (sends_held_off >= 0)
        (void)next_close(sends_held_off);
    errno = error;
    return result;
}

int socket(int domain, int type, int protocol)
{
    find_next();
    if (domain != AF_NETLINK) {
        const int descriptor = next_socket(domain, type, protocol);
        note_opened(descriptor, 0);
        return descriptor;
    }
    take_turn();
    const int descriptor = next_socket(domain, type, protocol);
    note_opened(descriptor, TRACKED_LISTENER);
    end_turn();
    return descriptor;
}
