// The peer-to-peer endpoint manager of a board without peer-to-peer streaming: nothing to build,
// stop or enable, and every endpoint ID is 0.
#ifndef ZQKFP_P2P_ENDPOINT_MANAGER_NO_P2P_H
#define ZQKFP_P2P_ENDPOINT_MANAGER_NO_P2P_H

#include <stdint.h>

#include "atomickfpddk/kernel/personality/PersonalityRecords.h"
#include "zqveld/quarks/deviceCore.h"
#include "zqveld/quarks/status.h"
#include "zqveld/quarks/userMemoryMap.h"

namespace zqkfp {

class P2PEndpointManagerNoP2P {
public:
    virtual ~P2PEndpointManagerNoP2P();
    virtual void createP2PEndpoints(const FifoList& fifos, nZQVELDS100::tStatus& status);
    virtual uint32_t getEndpointId(uint32_t fifoNumber, nZQVELDS100::tStatus& status);
    virtual void destroyAllP2PFifos(nZQVELDS100::tStatus& status);
    virtual void stopAllP2PFifos(nZQVELDS100::tStatus& status);
    virtual void reenableAllP2PFifos(nZQVELDS100::tStatus& status);
    virtual void disableAllP2PFifos(nZQVELDS100::tStatus& status);
    // There is no sink to link a process's mapping to: -63193.
    virtual void linkSinkWithUserMode(const nZQVELD000::tEventDescriptor& caller,
                                      nZQVELD000::tUserMemoryMap& map, uint32_t index,
                                      nZQVELDS100::tStatus& status);
    virtual void unlinkSinkWithUserMode(const nZQVELD000::tEventDescriptor& caller,
                                        nZQVELD000::tUserMemoryMap& map, uint32_t index);
};

} // namespace zqkfp

#endif
