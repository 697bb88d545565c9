/*
 * Passes reads, writes and the size query straight on to the wrapped user buffer, with the
 * caller's status; the buffer is held by pointer, so it must outlive the wrapper.
 */
#include "zqryn/userBufferWrapper.h"

namespace zqryn {

void VELDUserBufferWrapper::readFromBuffer(uint64_t offset, void* destination, uint64_t bytes,
                                           nZQVELDS100::tStatus& status) const
{
    buffer_->read(offset, destination, bytes, status);
}

void VELDUserBufferWrapper::writeToBuffer(uint64_t offset, const void* source, uint64_t bytes,
                                          nZQVELDS100::tStatus& status) const
{
    buffer_->write(offset, source, bytes, status);
}

uint64_t VELDUserBufferWrapper::getSize() const
{
    return buffer_->size();
}

} // namespace zqryn
