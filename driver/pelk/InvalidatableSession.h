// Session validity: a session that can be invalidated records its code when it is checked.
#ifndef PELK_INVALIDATABLESESSION_H
#define PELK_INVALIDATABLESESSION_H

#include <stdint.h>

#include "zqveld/quarks/status.h"

namespace pelk {

class InvalidatableSession {
public:
    explicit InvalidatableSession(uint32_t code) : code_(code) {}
    virtual ~InvalidatableSession() = default;

    virtual bool isValid() const = 0;
    // Records the code (a 32-bit pattern, sign-extended) when the session is not valid.
    void checkValid(nZQVELDS100::tStatus& status) const;

private:
    uint32_t code_;
};

// Valid while the device's reset counter still holds the value seen at construction (or at the
// last revalidate). The counter belongs to the device and only grows.
class ResetCountedSession : public InvalidatableSession {
public:
    ResetCountedSession(const uint32_t* counter, uint32_t code)
        : InvalidatableSession(code), counter_(counter), snapshot_(current())
    {
    }

    bool isValid() const override { return snapshot_ == current(); }
    virtual void revalidate() { snapshot_ = current(); }

private:
    uint32_t current() const { return __atomic_load_n(counter_, __ATOMIC_ACQUIRE); }

    const uint32_t* counter_;
    uint32_t snapshot_;
};

} // namespace pelk

#endif
