/*
 * Keeps the level as one thread-local value; raising it returns the level before, which a scope
 * saves and puts back, so nested scopes unwind in order.
 */
#include "driver/runtime/irql.h"

namespace lwf::rt {
namespace {
thread_local Irql t_irql = Irql::kPassive;
}

Irql CurrentIrql() { return t_irql; }

namespace detail {
Irql RaiseToDispatch() {
    const Irql before = t_irql;
    t_irql = Irql::kDispatch;
    return before;
}
void LowerTo(Irql level) { t_irql = level; }
}  // namespace detail

DispatchLevelScope::DispatchLevelScope() : saved_(detail::RaiseToDispatch()) {}
DispatchLevelScope::~DispatchLevelScope() { detail::LowerTo(saved_); }

}  // namespace lwf::rt
