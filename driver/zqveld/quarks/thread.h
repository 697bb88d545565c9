// The system's one thread facility: a client object run on a named TOK kernel thread.
#ifndef ZQVELD_THREAD_H
#define ZQVELD_THREAD_H

#include <stdint.h>

#include "tok.h"
#include "zqveld/quarks/status.h"

namespace nZQVELD000 {

class tTrace;

class iThreadClient {
public:
    virtual ~iThreadClient() {}
    // The thread body; its result is ignored.
    virtual int32_t main() = 0;
};

class tThreadController {
public:
    tThreadController();
    tThreadController(const tThreadController&) = delete;
    tThreadController& operator=(const tThreadController&) = delete;

    // Runs the client on a thread named after the driver, at priority 0: -52016 while a thread
    // runs, -52008 when TOK refuses (the controller then stays not started).
    void start(iThreadClient* client, nZQVELDS100::tStatus& status);
    // The same at a priority of the caller's choice (TOK's meaning; the system passes 0).
    void start(iThreadClient* client, int32_t priority, nZQVELDS100::tStatus& status);
    // Waits for a started thread's end; after it the controller may be started again.
    void join();

    bool isRunning() const { return running_ != 0; }
    bool isStarted() const { return started_ != 0; }
    uint64_t threadHandle() const { return start_.threadHandle; }

    // One line: the controller, its TOK thread handle, client and state.
    void dump(tTrace& trace) const;

private:
    // What the thread's entry receives: the handle, the client and the operation that runs it.
    struct tStart {
        uint64_t threadHandle;
        iThreadClient* client;
        int32_t (*trampoline)(iThreadClient* client);
    };
    static int32_t threadEntry(void* argument);
    static int32_t runClient(iThreadClient* client);
    void start(iThreadClient* client, int32_t priority, const char* name,
               nZQVELDS100::tStatus& status);

    tStart start_;
    nZQTOK_tThreadRecord record_;
    uint8_t running_;
    uint8_t started_;
};

} // namespace nZQVELD000

#endif
