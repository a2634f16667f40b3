#pragma once
// Node maps of the producer's own modules (system, interface, data stream, the
// transport-layer side of a device): the module's port URL names where its GenICam
// description lies, in its register space ("local:<file>;<hex address>;<hex
// length>[?query]") or in a file; the description is fetched, handed to GenApi's
// node-map factory, and the map is connected to the caller's port under the port
// name the description declares ("TLPort", "InterfacePort", "DevicePort",
// "StreamPort").
//
// Ownership: the returned node map belongs to the caller (OwnedNodeMap). Nothing is
// kept between calls. Threads: no lock, no thread.

#include <GenApi/INodeMap.h>
#include <GenApi/IPort.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/foundation/TLBase.h"

namespace Pellix {

struct ParsedUrl {
    bool local = false;
    std::string fileName;  // local form: the file name; otherwise the path, unchanged
    uint64_t address = 0;  // local form only
    int64_t length = 0;    // local form only
    std::string query;     // after the first '?'
    std::string kind;      // "TL", "Interface", "Device", "Stream" or empty
};

// Builds the module's node map, named "Device", connected to port. Null when the
// description is to come from a file that cannot be opened.
// Throws: the short-form GenTL translation when the URL query fails ("Unable to
// get port URL"); std::invalid_argument / std::out_of_range for a local URL whose
// address or length is no hexadecimal number in range (a negative length too); the
// full-form translation when reading the description from the module fails;
// GenApi's exception for a description it rejects; the SDK's runtime error
// (ConnectNodeMap) when the description has no port of that name.
OwnedNodeMap CreateNodeMap(TLBase* module, GenApi::IPort* port);

// Connects map to port under portName (null: the description's "Device" port).
// Throws the SDK's runtime error "Unable to connect the node map to its port",
// naming function, when the description declares no such port: a map left
// unconnected would answer every register read with an access error.
void ConnectNodeMap(GenApi::INodeMap& map, GenApi::IPort* port, const char* portName, const char* function);

// Pure text work on a port URL. Throws std::invalid_argument / std::out_of_range as
// the standard conversions do for the address and length of a local URL.
ParsedUrl ParseUrl(const std::string& url);

// Base-16 readings with the standard conversions' rules (blanks, sign and "0x"
// accepted; reading stops at the first non-digit).
int32_t HexToInt(const std::string& text);
int64_t HexToInt64(const std::string& text);

// kind + "Port".
std::string MakePortName(const std::string& kind);

// The whole file, or null (size 0) when it cannot be opened.
std::unique_ptr<uint8_t[]> ReadXmlFile(const std::string& path, size_t& size);

}  // namespace Pellix
