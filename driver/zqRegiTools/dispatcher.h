// A registry whose lookups take the name from the calling process's memory.
#ifndef ZQREGITOOLS_DISPATCHER_H
#define ZQREGITOOLS_DISPATCHER_H

#include <stdint.h>

#include "tok.h"
#include "zqRegiTools/registration.h"
#include "zqRegiTools/wrapperDispatcher.h"
#include "zqveld/quarks/mutex.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userBuffer.h"

namespace zqregitools {

// The longest name a client may pass, version suffix included; longer ones are refused before
// anything is allocated.
constexpr uint64_t kMaxUserNameLength = 255;

template <typename T, typename WD = WrapperDispatcher<T>> class Dispatcher : public WD {
public:
    using EventDescriptor = const nZQVELD000::tEventDescriptor&;
    using WD::getRegistration;
    using WD::getRegistrationNames;

    Dispatcher() {}

    // The registration a client names by nameLength bytes at a user address; -240031 for a
    // length above kMaxUserNameLength.
    virtual void getRegistration(EventDescriptor caller, uint64_t name, uint64_t nameLength,
                                 T** objectOut, nZQVELDS100::tStatus& status,
                                 nZQVELD000::tMutex** lockOut)
    {
        if (objectOut != nullptr) {
            *objectOut = nullptr;
        }
        if (lockOut != nullptr) {
            *lockOut = nullptr;
        }
        if (status.isFatal()) {
            return;
        }
        if (nameLength > kMaxUserNameLength) {
            ZQ_SET_CODE(status, kStatusInvalidName);
            return;
        }
        char* text = static_cast<char*>(nZQTOK100_malloc(nameLength + 1));
        if (text == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        nZQTOK240_memSet(text, 0, nameLength + 1);
        if (nameLength != 0) {
            nZQVELD000::tUserBuffer user(caller, name, nameLength, status);
            user.read(0, text, nameLength, status);
        }
        if (status.isNotFatal()) {
            text[nameLength] = '\0';
            WD::getRegistration(text, objectOut, status, lockOut);
        }
        nZQTOK100_free(text);
    }

    // One 64-byte slot per registration, zero-filled, copied to a user address of the caller;
    // nothing is copied when there is no registration.
    void getRegistrationNames(EventDescriptor caller, uint64_t buffer, nZQVELDS100::tStatus& status)
    {
        if (status.isFatal()) {
            return;
        }
        uint64_t registrations = this->getNumberOfRegistrations();
        if (registrations == 0) {
            return;
        }
        if (registrations > UINT64_MAX / kNameSlotSize) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        uint64_t size = registrations * kNameSlotSize;
        char* slots = static_cast<char*>(nZQTOK100_malloc(size));
        if (slots == nullptr) {
            ZQ_SET_CODE(status, nZQVELD000::kStatusMemoryFull);
            return;
        }
        nZQTOK240_memSet(slots, 0, size);
        this->getRegistrationNames(slots, status);
        copyToUser(caller, buffer, slots, size, status);
        nZQTOK100_free(slots);
    }

protected:
    // Copies count bytes to a user address of the caller.
    static void copyToUser(EventDescriptor caller, uint64_t destination, const void* source,
                           uint64_t count, nZQVELDS100::tStatus& status)
    {
        nZQVELD000::tUserBuffer user(caller, destination, count, status);
        user.write(0, source, count, status);
    }
};

} // namespace zqregitools

#endif
