#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

P2PEndpointManagerNoP2P::~P2PEndpointManagerNoP2P() = default;

void P2PEndpointManagerNoP2P::createP2PEndpoints(const FifoList&, tStatus&) {}

uint32_t P2PEndpointManagerNoP2P::getEndpointId(uint32_t, tStatus&)
{
    return 0;
}

void P2PEndpointManagerNoP2P::destroyAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::stopAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::reenableAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::disableAllP2PFifos(tStatus&) {}

} // namespace zqkfp
