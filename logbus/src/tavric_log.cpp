/*
 * Creates bus instances and deletes them through TavricLogImpl, since ITavricLog has no virtual
 * destructor.
 */
#include "tavriclog/tavric_log.h"

#include "tavric_log_impl.h"

namespace TavricLog {

ITavricLog* Init() { return new TavricLogImpl(); }

void Deinit(ITavricLog* bus) {
    if (auto* impl = dynamic_cast<TavricLogImpl*>(bus)) delete impl;
}

}  // namespace TavricLog
