/*
 * Builds the messages that the bus operations throw as std::logic_error, each from a port or
 * callback id and, for socket failures, the system's error number. The functions keep no state, so
 * they can be called with or without the bus locks held.
 */
#include "bus_error_texts.h"

namespace TavricLog::Errors {
namespace {

// Gives the port as a number, not a character: 5000 becomes "5000".
std::string Num(unsigned short port) { return std::to_string(static_cast<int>(port)); }

}  // namespace

std::string SenderAlreadyAssigned(unsigned short port) {
    return "Error adding sender logging socket " + Num(port) + " (port already assigned)";
}
// Opening and binding have separate texts, so the message tells which step failed; the number in
// parentheses is the system's code for that step.
std::string SenderCreateFailed(unsigned short port, unsigned code) {
    return "Error creating sender logging socket " + Num(port) + " (" + std::to_string(code) + ")";
}
std::string SenderBindFailed(unsigned short port, unsigned code) {
    return "Error binding sender logging socket " + Num(port) + " (" + std::to_string(code) + ")";
}
std::string SenderUnused(unsigned short port) {
    return "Error closing sender logging socket " + Num(port) + " (port unused)";
}
std::string DestinationAlreadyAssigned(unsigned short port) {
    return "Error adding destination " + Num(port) + " to sender (port already assigned)";
}
// Also the answer to unregistering the same id twice, since the first call has erased the entry.
std::string FilterOutNotFound(int id) {
    return "Error unregistering filter-out function " + std::to_string(id) + " (function not found)";
}
std::string ReceiverAlreadyAssigned(unsigned short port) {
    return "Error adding receiver logging socket " + Num(port) + " (port already assigned)";
}
std::string ReceiverCreateFailed(unsigned short port, unsigned code) {
    return "Error creating receiver logging socket " + Num(port) + " (" + std::to_string(code) + ")";
}
std::string ReceiverBindFailed(unsigned short port, unsigned code) {
    return "Error binding receiver logging socket " + Num(port) + " (" + std::to_string(code) + ")";
}
// No blank before the parenthesis: callers match this text as it has always been.
std::string ReceiverUnused(unsigned short port) {
    return "Error closing receiver logging socket " + Num(port) + "(port unused)";
}
// Thrown when a port has a socket entry but no thread record. RemoveReceiver has already taken the
// socket out by then, so a second call for the port reports ReceiverUnused instead.
std::string ReceiverThreadNotFound(unsigned short port) {
    return "Error closing receiver logging thread " + Num(port) + " (thread not found)";
}
std::string FilterNotFound(int id) {
    return "Error unregistering filter function " + std::to_string(id) + " (function not found)";
}
std::string LogNotFound(int id) {
    return "Error unregistering log function " + std::to_string(id) + " (function not found)";
}

}  // namespace TavricLog::Errors
