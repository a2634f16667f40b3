#pragma once
// A queue of pending requests that a cancel can take a request out of at any time:
// the driver keeps the requests in a list of its own and gives the queue six
// callbacks (insert, remove, peek, lock, unlock, complete a cancelled one); the
// queue installs a cancel routine on every queued request and clears it again
// when it hands one out, so a request is either taken from the queue or cancelled,
// never both.
//
// Cancel: the routine takes the queue's lock, removes the request, releases the
// lock and completes it through the complete callback, without locks.
// Threads: any; the callbacks run under the queue's lock except the completion.
// The queue remembers itself in a queued request's last driver-context slot.

#include "driver/runtime/request.h"

namespace lwf::rt {

struct CancelSafeQueue;

using CsqInsertIrpRoutine = void (*)(CancelSafeQueue* csq, Request* request);
using CsqRemoveIrpRoutine = void (*)(CancelSafeQueue* csq, Request* request);
// The first request after request (the head for null) that matches peekContext
// (a file object; null matches every request), or null.
using CsqPeekNextIrpRoutine = Request* (*)(CancelSafeQueue* csq, Request* request, void* peekContext);
using CsqAcquireLockRoutine = void (*)(CancelSafeQueue* csq);
using CsqReleaseLockRoutine = void (*)(CancelSafeQueue* csq);
using CsqCompleteCanceledIrpRoutine = void (*)(CancelSafeQueue* csq, Request* request);

struct CancelSafeQueue {
    CsqInsertIrpRoutine insert = nullptr;
    CsqRemoveIrpRoutine remove = nullptr;
    CsqPeekNextIrpRoutine peek = nullptr;
    CsqAcquireLockRoutine acquire = nullptr;
    CsqReleaseLockRoutine release = nullptr;
    CsqCompleteCanceledIrpRoutine completeCanceled = nullptr;
};

void CsqInitialize(CancelSafeQueue* csq, CsqInsertIrpRoutine insert, CsqRemoveIrpRoutine remove,
                   CsqPeekNextIrpRoutine peek, CsqAcquireLockRoutine acquire, CsqReleaseLockRoutine release,
                   CsqCompleteCanceledIrpRoutine completeCanceled);
// Marks request pending and queues it; a request cancelled already is completed
// as cancelled at once.
void CsqInsertIrp(CancelSafeQueue* csq, Request* request);
// Takes the oldest queued request matching peekContext out of the queue (its
// cancel routine cleared), or null. A request a cancel is taking is skipped.
Request* CsqRemoveNextIrp(CancelSafeQueue* csq, void* peekContext);

}  // namespace lwf::rt
