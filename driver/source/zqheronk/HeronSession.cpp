/*
 * Builds a session on the device's board resources and unhooks it when it ends. The constructor
 * enters no list, so linking is left to the device; the destructor unlinks both nodes before the
 * members holding them are destroyed.
 */
#include "source/zqheronk/HeronSession.h"

#include "source/zqheronk/HeronDevice.h"

namespace zqheronk {

namespace {

HeronKfpResources& resourcesOf(HeronDevice& device)
{
    // Dereferences without a test, so the board resources must exist before a session is
    // constructed.
    return *device.boardResources();
}

} // namespace

HeronSession::HeronSession(HeronDevice& device, nZQVELD000::tDeviceInterface* deviceInterface,
                           nZQVELDS100::tStatus& status)
    : tSession(deviceInterface, status), device_(device),
      validity_(&device.resetCounter_, kStaleSessionCode), listNode_(this), reservationNode_(this),
      kit_(resourcesOf(device).getFpgaInterface(), resourcesOf(device).getOpenCount(),
           resourcesOf(device).getFpgaLock(), resourcesOf(device).getSessionMutex(),
           resourcesOf(device).getRefusalCode(), resourcesOf(device).getFlashProgressChecker(),
           resourcesOf(device).getFpgaDownloadPolicy(),
           resourcesOf(device).getOpenFpgaSessionPolicy(), resourcesOf(device).getIrqHandler(),
           resourcesOf(device).getSignatureRegister()),
      routing_(device.routing_, status)
{
}

HeronSession::~HeronSession()
{
    // The holder's node is the whole reservation list: taking it out empties the list.
    nZQVELD000::tList::unlink(&reservationNode_);
    {
        // The session list belongs to the device, so its lock is held while the neighbouring nodes
        // are relinked.
        nZQVELD000::tAutoLock<nZQVELD000::tMutex> locked(device_.sessions_.lock);
        nZQVELD000::tList::unlink(&listNode_);
    }
}

} // namespace zqheronk
