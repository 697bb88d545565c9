// Names the caller of a request to the device's operations.
#ifndef ZQVELD_EVENTDESCRIPTOR_H
#define ZQVELD_EVENTDESCRIPTOR_H

namespace nZQVELD000 {

class tSession;

struct tEventDescriptor {
    tSession* session; // null at open
};

} // namespace nZQVELD000

#endif
