#pragma once
// QueueUnary: one unary call of the callback API, from its request bytes to
// its answer. The request is read at once (unreadable bytes are answered
// INVALID_ARGUMENT, saying why), then the call waits in the CallQueue's lane
// without a thread; a worker runs the service's method and finishes the call
// with its status and its response's bytes. A call that was cancelled while it
// waited is not run. A refused admission is answered RESOURCE_EXHAUSTED with
// the queue's text; an exception out of the method, INTERNAL "internal error".
//
// Threads: QueueUnary runs on gRPC's thread, the method on the lane's worker.
// Ownership: the context and both buffers belong to the call until it
// finishes, which happens exactly once, here.

#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_writer.h>
#include <grpcpp/support/server_callback.h>
#include <grpcpp/support/status.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "app/remote/call_queue.h"
#include "app/remote/request_bytes.h"

// `lane` is the lane, or what gives it for the request read.
template <class Request, class Response, class LaneFor, class Method>
grpc::ServerUnaryReactor* QueueUnary(CallQueue& queue, LaneFor lane, grpc::CallbackServerContext* context,
                                     const grpc::ByteBuffer* in, grpc::ByteBuffer* out, Method method) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    auto request = std::make_shared<Request>();
    if (grpc::Status read = remote_text::ParseRequest(*in, request.get()); !read.ok()) {
        reactor->Finish(read);
        return reactor;
    }
    CallQueue::Lane chosen;
    if constexpr (std::is_same_v<LaneFor, CallQueue::Lane>) {
        chosen = lane;
    } else {
        chosen = lane(*request);
    }
    auto run = [context, reactor, out, request, method = std::move(method)] {
        if (context->IsCancelled()) {
            reactor->Finish(grpc::Status::CANCELLED);
            return;
        }
        grpc::Status status;
        Response response;
        try {
            status = method(context, request.get(), &response);
        } catch (const std::exception&) {
            status = grpc::Status(grpc::StatusCode::INTERNAL, "internal error");
        }
        if (status.ok()) {
            bool own = false;
            status = grpc::SerializationTraits<Response>::Serialize(response, out, &own);
        }
        reactor->Finish(status);
    };
    std::string refusal;
    if (!queue.Post(chosen, context->peer(), std::move(run), &refusal)) {
        reactor->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, refusal));
    }
    return reactor;
}
