/*
 * Answers the peer-to-peer calls on a board that has no such streaming. Creating, stopping,
 * enabling and destroying do nothing and leave the status as it came, so an earlier error passes
 * through unchanged. Linking a sink is the one call that reports a code.
 */
#include "atomickfpddk/kernel/p2p/P2PEndpointManagerNoP2P.h"

#include "atomickfpddk/kernel/shared/KitStatus.h"

namespace zqkfp {

using nZQVELDS100::tStatus;

namespace {

constexpr nZQVELDS100::tSourcePlace kLinkRefused{"kernel/p2p/P2PEndpointManagerNoP2P", 58};

} // namespace

P2PEndpointManagerNoP2P::~P2PEndpointManagerNoP2P() = default;

void P2PEndpointManagerNoP2P::createP2PEndpoints(const FifoList&, tStatus&) {}

uint32_t P2PEndpointManagerNoP2P::getEndpointId(uint32_t, tStatus&)
{
    // The FIFO number is not checked, and no error tells the caller that the ID names no endpoint.
    return 0;
}

void P2PEndpointManagerNoP2P::destroyAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::stopAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::reenableAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::disableAllP2PFifos(tStatus&) {}

void P2PEndpointManagerNoP2P::linkSinkWithUserMode(const nZQVELD000::tEventDescriptor&,
                                                   nZQVELD000::tUserMemoryMap&, uint32_t,
                                                   tStatus& status)
{
    ZQ_SET_CODE_AT(status, kStatusKitNotSupported, kLinkRefused);
}

// Nothing to undo, because linking sets up nothing.
void P2PEndpointManagerNoP2P::unlinkSinkWithUserMode(const nZQVELD000::tEventDescriptor&,
                                                     nZQVELD000::tUserMemoryMap&, uint32_t)
{
}

} // namespace zqkfp
