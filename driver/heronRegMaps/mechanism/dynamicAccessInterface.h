// The interface every register map offers: by register or field identifier, to the register-map
// dispatcher (user space, by name) and to the framework code that owns a map.
#ifndef HERONREGMAPS_DYNAMICACCESSINTERFACE_H
#define HERONREGMAPS_DYNAMICACCESSINTERFACE_H

#include <stdint.h>

namespace bex {

// Reported per field by getRegisterFormat; follows from the field's width alone.
enum FieldType : uint32_t {
    kFieldTypeBool = 0, // one bit
    kFieldTypeU8 = 1,   // 2 to 8 bits
    kFieldTypeU16 = 2,  // 9 to 16 bits
    kFieldTypeU32 = 3,  // 17 to 32 bits
    kFieldTypeU64 = 4,  // 33 to 64 bits
};
static_assert(sizeof(FieldType) == 4, "field type is four bytes");

constexpr FieldType fieldTypeForWidth(uint32_t width)
{
    return width <= 1    ? kFieldTypeBool
           : width <= 8  ? kFieldTypeU8
           : width <= 16 ? kFieldTypeU16
           : width <= 32 ? kFieldTypeU32
                         : kFieldTypeU64;
}

// The operations in their slot order (the destructor takes slots 12 and 13). The index selects
// an element of an array register; maps without array registers ignore it.
template <typename tStatusType> class DynamicAccessInterfaceBase {
public:
    virtual void get(uint32_t id, uint64_t& value, tStatusType& status, uint32_t index) = 0;
    virtual void set(uint32_t id, uint64_t value, tStatusType& status, uint32_t index) = 0;
    virtual void read(uint32_t id, uint64_t& value, tStatusType& status, uint32_t index) = 0;
    virtual void write(uint32_t id, uint64_t value, bool force, tStatusType& status,
                       uint32_t index) = 0;
    virtual void flush(uint32_t id, bool force, tStatusType& status, uint32_t index) = 0;
    virtual void refresh(uint32_t id, tStatusType& status, uint32_t index) = 0;
    // count: in, the capacity of both arrays; out, the number of fields of the view.
    virtual void getRegisterFormat(uint32_t id, uint32_t& count, FieldType* types, uint64_t* masks,
                                   tStatusType& status) const = 0;
    virtual void flushRegMap(bool force, tStatusType& status) = 0;
    virtual void refreshRegMap(tStatusType& status) = 0;
    virtual void markDirtyRegMap() = 0;
    virtual const char* getVersion() const = 0;
    virtual const char* getOldestCompatibleVersion() const = 0;
    virtual ~DynamicAccessInterfaceBase() {}
    virtual void reinitialize() = 0;
};

} // namespace bex

#endif
