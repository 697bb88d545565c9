// PCI functions: configuration space through a device model, the bridge hierarchy, domain, NUMA
// node, DMA mask and MSI.
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Keeps a table of PCI functions, each pairing a device model with its settings and request
// counts, and answers the C calls from it. A model attaches first and gets a handle; calls that
// take a handle look it up, and an unknown one is reported as misuse. Configuration accesses go on
// to the model, while domain, NUMA node, DMA mask and MSI are answered from the table. One mutex
// guards the table and the bridge list. It is released before a model or a bridge callback runs,
// so that these can call back into the functions here.
struct Function {
    PciFunction* model = nullptr;
    int32_t domain = 0;
    uint32_t numaNode = 0;
    // All ones accepts every mask, because a request is refused only for a bit outside this value.
    uint64_t widestMask = ~0ull;
    int32_t maskRefusal = kTOKNotSupported;
    // Refused masks are listed too, since a request is recorded before it is checked.
    std::vector<uint64_t> maskRequests;
    // Stays 0 until a mask is accepted; effectiveDMAMask turns that 0 into the 32-bit default.
    uint64_t mask = 0;
    // 0 grants the request; any other value goes back to the driver as the refusal.
    int32_t msiResult = 0;
    uint32_t msiVector = 0;
    uint32_t msiRequests = 0;
    bool msiGranted = false;
};

struct PciState {
    std::mutex lock;
    std::unordered_map<uint64_t, Function> functions;
    // Only grows, by 0x100 for each attach, so the handle of a detached function is not given out
    // again and find still catches its use.
    uint64_t nextHandle = 0x9C10000;
    std::vector<nZQTOK_tPCIBridge> bridges;
};

// The state is built on first use, so a function attached during another file's static
// initialisation finds it ready.
PciState& pci()
{
    static PciState state;
    return state;
}

// Callers hold pci().lock.
Function& find(uint64_t handle, const char* operation)
{
    auto found = pci().functions.find(handle);
    if (found == pci().functions.end()) {
        // The return below dereferences the iterator, so this relies on misuse not returning.
        detail::misuse(std::string(operation) + " with an unknown PCI handle");
    }
    return found->second;
}

// Holds the lock for the lookup alone and returns the bare pointer, so the model's configRead or
// configWrite runs unlocked. The model must therefore stay alive until that call is over; the lock
// does not hold off a detach meanwhile.
PciFunction* model(uint64_t handle, const char* operation)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    return find(handle, operation).model;
}

} // namespace

uint64_t attachPciFunction(PciFunction* function)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    uint64_t handle = pci().nextHandle;
    pci().nextHandle += 0x100;
    // Like a kernel's vector allocator: the lowest vector from 0x40 no live function holds.
    auto taken = [](uint32_t vector) {
        for (const auto& live : pci().functions) {
            if (live.second.msiVector == vector) {
                return true;
            }
        }
        return false;
    };
    // With 0x40 and 0x42 held by live functions the search stops at 0x41. Once the holder of 0x40
    // detaches, the next attach gets 0x40 again, so vectors are reused although handles are not.
    uint32_t vector = 0x40;
    while (taken(vector)) {
        ++vector;
    }
    Function& attached = pci().functions[handle];
    attached.model = function;
    attached.msiVector = vector;
    return handle;
}

void detachPciFunction(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    // Called for its check alone: erase would pass over an unknown handle in silence.
    find(pciHandle, "detachPciFunction");
    pci().functions.erase(pciHandle);
}

void setPciDomain(uint64_t pciHandle, int32_t domain)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    find(pciHandle, "setPciDomain").domain = domain;
}

void setNUMANode(uint64_t pciHandle, uint32_t node)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    find(pciHandle, "setNUMANode").numaNode = node;
}

// Applies to later requests only; a mask accepted before stays in force even if it is wider than
// the new limit.
void limitDMAMask(uint64_t pciHandle, uint64_t widest, int32_t refusal)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    Function& function = find(pciHandle, "limitDMAMask");
    function.widestMask = widest;
    function.maskRefusal = refusal;
}

std::vector<uint64_t> dmaMaskRequests(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    return find(pciHandle, "dmaMaskRequests").maskRequests;
}

uint64_t dmaMask(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    return find(pciHandle, "dmaMask").mask;
}

uint64_t effectiveDMAMask(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    uint64_t mask = find(pciHandle, "effectiveDMAMask").mask;
    return mask != 0 ? mask : 0xFFFFFFFFull;
}

// Attaching comes first because the mask request needs the handle. The request takes the same
// route as a driver's, so it shows up in dmaMaskRequests. A dmaMask of 0 makes no request and
// leaves the 32-bit default.
BarePciFunction::BarePciFunction(uint64_t dmaMask) : handle_(attachPciFunction(this))
{
    if (dmaMask != 0) {
        nZQTOK220_pciSetDMAMask(handle_, dmaMask);
    }
}

BarePciFunction::~BarePciFunction()
{
    detachPciFunction(handle_);
}

int32_t BarePciFunction::configRead(uint32_t, unsigned, uint32_t& value)
{
    // All ones is what a read from an absent PCI device gives.
    value = 0xFFFFFFFFu;
    return kTOKFailure;
}

int32_t BarePciFunction::configWrite(uint32_t, unsigned, uint32_t)
{
    return kTOKFailure;
}

// Replaces the vector picked at attach along with the result. No check is made that another
// function holds the same vector.
void setMSIResult(uint64_t pciHandle, int32_t result, uint32_t vector)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    Function& function = find(pciHandle, "setMSIResult");
    function.msiResult = result;
    function.msiVector = vector;
}

uint32_t msiRequests(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    return find(pciHandle, "msiRequests").msiRequests;
}

int64_t grantedMSIVector(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    Function& function = find(pciHandle, "grantedMSIVector");
    // The signed 64-bit return type leaves -1 free to mean "not granted" beside every 32-bit
    // vector.
    return function.msiGranted ? int64_t(function.msiVector) : -1;
}

void setPciBridges(const std::vector<nZQTOK_tPCIBridge>& bridges)
{
    std::lock_guard<std::mutex> guard(pci().lock);
    pci().bridges = bridges;
}

namespace detail {

// Functions belong to the models that attached them; only the machine's settings reset.
void resetPci()
{
    std::lock_guard<std::mutex> guard(pci().lock);
    pci().bridges.clear();
}

const ResetRegistration kResetPci(&resetPci);

} // namespace detail

} // namespace tokstub

extern "C" {

int32_t nZQTOK100_pciConfigRead8(uint64_t pciHandle, uint32_t offset, uint8_t* value)
{
    // The model fills a 32-bit word whatever the width; the result is narrowed here, and a failed
    // read yields all ones instead of the model's word.
    uint32_t word = 0;
    int32_t result =
        tokstub::model(pciHandle, "nZQTOK100_pciConfigRead8")->configRead(offset, 1, word);
    *value = result == 0 ? static_cast<uint8_t>(word) : 0xFF;
    return result;
}

int32_t nZQTOK100_pciConfigRead16(uint64_t pciHandle, uint32_t offset, uint16_t* value)
{
    uint32_t word = 0;
    int32_t result =
        tokstub::model(pciHandle, "nZQTOK100_pciConfigRead16")->configRead(offset, 2, word);
    *value = result == 0 ? static_cast<uint16_t>(word) : 0xFFFF;
    return result;
}

int32_t nZQTOK100_pciConfigWrite16(uint64_t pciHandle, uint32_t offset, uint16_t value)
{
    return tokstub::model(pciHandle, "nZQTOK100_pciConfigWrite16")->configWrite(offset, 2, value);
}

void nZQTOK100_enumeratePCIBuses(nZQTOK_tPCIBridgeCallback callback, void* context)
{
    // The walk runs over a copy with the lock released, so a callback may use the other functions
    // here, and a setPciBridges meanwhile does not disturb it. The pointers handed to the callback
    // point into this copy and are dead once the call returns.
    std::vector<nZQTOK_tPCIBridge> bridges;
    {
        std::lock_guard<std::mutex> guard(tokstub::pci().lock);
        bridges = tokstub::pci().bridges;
    }
    for (const nZQTOK_tPCIBridge& bridge : bridges) {
        callback(context, &bridge);
    }
}

int32_t nZQTOK240_getPCIDomain(uint64_t pciHandle)
{
    std::lock_guard<std::mutex> guard(tokstub::pci().lock);
    return tokstub::find(pciHandle, "nZQTOK240_getPCIDomain").domain;
}

uint32_t nZQTOK1_getDeviceNUMANode(const nZQTOK_tPCIRecord* record)
{
    std::lock_guard<std::mutex> guard(tokstub::pci().lock);
    return tokstub::find(record->pciHandle, "nZQTOK1_getDeviceNUMANode").numaNode;
}

int32_t nZQTOK230_pciRequestMSI(const nZQTOK_tPCIRecord* constRecord, uint32_t vectors)
{
    // The record is TOK's own: it rewrites it when it grants the vector.
    auto* record = const_cast<nZQTOK_tPCIRecord*>(constRecord);
    std::lock_guard<std::mutex> guard(tokstub::pci().lock);
    tokstub::Function& function = tokstub::find(record->pciHandle, "nZQTOK230_pciRequestMSI");
    // Counted before any check, so refused requests and those for a wrong number of vectors are
    // included.
    ++function.msiRequests;
    if (vectors != 1) {
        return kTOKInvalidArgument;
    }
    // Only a grant touches the record; after a refusal its interruptNumber is as it was.
    if (function.msiResult == 0) {
        record->interruptNumber = function.msiVector;
        function.msiGranted = true;
    }
    return function.msiResult;
}

int32_t nZQTOK220_pciSetDMAMask(uint64_t pciHandle, uint64_t mask)
{
    std::lock_guard<std::mutex> guard(tokstub::pci().lock);
    tokstub::Function& function = tokstub::find(pciHandle, "nZQTOK220_pciSetDMAMask");
    function.maskRequests.push_back(mask);
    // With widestMask 0xFFFFFFFF, a 40-bit mask 0xFFFFFFFFFF leaves 0xFF00000000 here and is
    // refused, and the mask accepted earlier stays in force. 0x7FFFFFFF leaves 0 and is accepted.
    if ((mask & ~function.widestMask) != 0) {
        return function.maskRefusal;
    }
    function.mask = mask;
    return 0;
}

} // extern "C"
