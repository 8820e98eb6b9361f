// Locks a camera target (flash, EEPROM) again when the code that unlocked it
// leaves early: a CRC error, a refused length or an exception from the writer
// must never leave the camera's flash open for writes.
//
// On the normal path the owner calls finish(), whose failure is the owner's to
// report; on an early exit the destructor locks and swallows what the lock
// itself might throw, since the first failure is the one that matters.
#pragma once

#include <utility>

namespace libtrel::firmware_update {

template <typename Lock>
class relock_guard {
public:
    explicit relock_guard(Lock lock) : lock_(std::move(lock)) {}
    relock_guard(const relock_guard&) = delete;
    relock_guard& operator=(const relock_guard&) = delete;

    ~relock_guard() {
        if (armed_) {
            try {
                lock_();
            } catch (...) { // NOLINT(bugprone-empty-catch): an earlier failure is already on its way
            }
        }
    }

    void finish() {
        armed_ = false;
        lock_();
    }

private:
    Lock lock_;
    bool armed_ = true;
};

} // namespace libtrel::firmware_update
