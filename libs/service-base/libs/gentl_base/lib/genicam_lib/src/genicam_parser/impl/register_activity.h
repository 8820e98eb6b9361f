// What register traffic tells about values kept beyond one access (an
// Enumeration's whole state). A value derived from a register read that did
// not go through a register cache may change at any time, so it is not kept,
// unless the register is polled (it has a PollingTime): its changes reach
// what was derived from it through the poll, as they reach its own value;
// and every register write or cache invalidation, in any document, moves an
// epoch that makes kept values be computed again, also where two nodes share
// a register without saying so (no pInvalidator). Both are cheap: a
// thread-local counter and one relaxed atomic.
#pragma once

#include <cstdint>

namespace GenICam::impl {

/// A register read reached the device or its memory (NoCache registers,
/// disabled or missed caches, long registers, the bypass flag); not counted
/// inside a polled_read_scope.
void note_uncached_read();
/// The reads of a polled register on this thread while it lives.
class polled_read_scope {
public:
    polled_read_scope();
    ~polled_read_scope();
    polled_read_scope(const polled_read_scope&) = delete;
    polled_read_scope& operator=(const polled_read_scope&) = delete;
};
/// The reads noted on this thread so far.
std::uint64_t uncached_reads();

/// A register may hold other bytes than before (a write, an invalidation, a
/// binding), or a node that kept values were derived from changed.
void note_register_change();
/// Counts note_register_change calls of the whole process.
std::uint64_t register_change_epoch();

} // namespace GenICam::impl
