/*
 * Holds the process-wide choice of producer table, with null standing for the default.
 */
#include "sdk/foundation/ProducerApi.h"

#include <atomic>

namespace Pellix {
namespace {

std::atomic<const ProducerApi*> g_active{nullptr};  // null: the default table

}  // namespace

const ProducerApi& Producer() {
    const ProducerApi* api = g_active.load(std::memory_order_acquire);
    return api ? *api : DefaultProducerApi();
}

const ProducerApi* SetProducerApi(const ProducerApi* api) {
    // Pairs with the acquire load in Producer(): a thread that sees the new pointer also sees the
    // table contents written before it.
    const ProducerApi* previous = g_active.exchange(api, std::memory_order_acq_rel);
    return previous ? previous : &DefaultProducerApi();
}

}  // namespace Pellix
