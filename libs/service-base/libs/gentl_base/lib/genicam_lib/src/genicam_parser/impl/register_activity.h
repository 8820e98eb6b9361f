// What register traffic tells about values kept beyond one access (an
// Enumeration's entry states). A value derived from a register read that did
// not go through a register cache may change at any time, so it is not kept;
// and every register write or cache invalidation, in any document, moves an
// epoch that makes kept values be computed again, also where two nodes share
// a register without saying so (no pInvalidator). Both are cheap: a
// thread-local counter and one relaxed atomic.
#pragma once

#include <cstdint>

namespace GenICam::impl {

/// A register read reached the device or its memory (NoCache registers,
/// disabled or missed caches, long registers, the bypass flag).
void note_uncached_read();
/// The reads noted on this thread so far.
std::uint64_t uncached_reads();

/// A register may hold other bytes than before (a write, an invalidation, a binding).
void note_register_change();
/// Counts note_register_change calls of the whole process.
std::uint32_t register_change_epoch();

} // namespace GenICam::impl
