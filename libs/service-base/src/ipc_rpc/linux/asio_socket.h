// The parts of standalone asio the control sockets use: the event loop,
// readiness waits on descriptors and timers (the sockets themselves are read
// and written with recvmsg and sendmsg, for their descriptors). asio's scheduler
// trips GCC's -Wnull-dereference flow analysis (a pointer it knows to be set
// on the event loop's own thread); the warning is silenced for asio's code
// only.
#pragma once

// asio picks its allocator by whether the standard library says it has
// aligned_alloc; a translation unit that included asio before any standard
// header would pick operator new while others free with free(). A standard
// header first makes every unit agree.
#include <cstdlib>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#pragma GCC diagnostic pop
