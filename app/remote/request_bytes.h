#pragma once
// ParseRequest: a unary call's request bytes read into its message, or the
// INVALID_ARGUMENT that says what was wrong with them: bytes that are not a
// protocol buffer at all, or a text field (named where the message has it)
// that is not UTF-8. gRPC's own reading answers both with INTERNAL and a
// text that names neither.

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <google/protobuf/message_lite.h>

#include <string>

namespace remote_text {

grpc::Status ParseRequest(const grpc::ByteBuffer& bytes, google::protobuf::MessageLite* request);

// The text for request bytes `wire` that `type` (a message's full name)
// could not read.
std::string DescribeUnreadable(const std::string& wire, const std::string& type);

}  // namespace remote_text
