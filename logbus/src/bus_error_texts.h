#pragma once
// The error texts of the log bus operations. Ports are written in decimal, errno
// codes of the failed socket call in unsigned decimal.

#include <string>

namespace TavricLog::Errors {

std::string SenderAlreadyAssigned(unsigned short port);
std::string SenderCreateFailed(unsigned short port, unsigned code);
std::string SenderBindFailed(unsigned short port, unsigned code);
std::string SenderUnused(unsigned short port);
std::string DestinationAlreadyAssigned(unsigned short port);
std::string FilterOutNotFound(int id);
std::string ReceiverAlreadyAssigned(unsigned short port);
std::string ReceiverCreateFailed(unsigned short port, unsigned code);
std::string ReceiverBindFailed(unsigned short port, unsigned code);
std::string ReceiverUnused(unsigned short port);
std::string ReceiverThreadNotFound(unsigned short port);
std::string FilterNotFound(int id);
std::string LogNotFound(int id);

}  // namespace TavricLog::Errors
