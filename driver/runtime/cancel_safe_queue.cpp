/*
 * Queues pending requests so that each is finished either by the consumer that removes it or by
 * its cancellation. The storage and the lock belong to the queue's callbacks; clearing the cancel
 * routine under that lock decides who owns a request.
 */
#include "driver/runtime/cancel_safe_queue.h"

namespace lwf::rt {
namespace {

// A cancel routine receives just the device and the request, so the queue's address travels in
// this slot.
constexpr size_t kQueueSlot = 3;

void CancelQueued(DeviceObject*, Request* request) {
    auto* csq = static_cast<CancelSafeQueue*>(request->DriverContext[kQueueSlot]);
    csq->acquire(csq);
    csq->remove(csq, request);
    csq->release(csq);
    request->DriverContext[kQueueSlot] = nullptr;
    csq->completeCanceled(csq, request);
}

}  // namespace

void CsqInitialize(CancelSafeQueue* csq, CsqInsertIrpRoutine insert, CsqRemoveIrpRoutine remove,
                   CsqPeekNextIrpRoutine peek, CsqAcquireLockRoutine acquire, CsqReleaseLockRoutine release,
                   CsqCompleteCanceledIrpRoutine completeCanceled) {
    *csq = {insert, remove, peek, acquire, release, completeCanceled};
}

void CsqInsertIrp(CancelSafeQueue* csq, Request* request) {
    csq->acquire(csq);
    request->DriverContext[kQueueSlot] = csq;
    MarkRequestPending(request);
    csq->insert(csq, request);
    // The request is inserted before it becomes cancellable, so CancelQueued, which waits for the
    // same lock, finds it in the queue.
    SetCancelRoutine(request, CancelQueued);
    bool cancelNow = false;
    if (request->Cancelled() && SetCancelRoutine(request, nullptr)) {
        // Cancelled before the routine was in place: nobody else will take it.
        csq->remove(csq, request);
        cancelNow = true;
    }
    csq->release(csq);
    if (cancelNow) {
        request->DriverContext[kQueueSlot] = nullptr;
        csq->completeCanceled(csq, request);
    }
}

Request* CsqRemoveNextIrp(CancelSafeQueue* csq, void* peekContext) {
    csq->acquire(csq);
    // A null result from SetCancelRoutine means cancellation has already claimed the request; it
    // is left for CancelQueued and the peek goes on behind it.
    Request* request = csq->peek(csq, nullptr, peekContext);
    while (request && !SetCancelRoutine(request, nullptr)) request = csq->peek(csq, request, peekContext);
    if (request) {
        csq->remove(csq, request);
        request->DriverContext[kQueueSlot] = nullptr;
    }
    csq->release(csq);
    return request;
}

}  // namespace lwf::rt
