// Whether the simulated modules keep their records of what the driver did to them: the access
// logs, the command and transfer lists, the bytes a stream delivered. Tests read the records; a
// run of millions of inputs switches them off so that memory stays flat. The modules behave the
// same either way.
#ifndef ZQ_SIM_TRACE_H
#define ZQ_SIM_TRACE_H

namespace sim {

bool tracing();
void setTracing(bool enabled);

} // namespace sim

#endif
