/*
 * Builds a connected GenApi node map for a producer module. CreateNodeMap asks the module for its
 * port URL, ParseUrl splits it, the description is read from the module's registers or from a
 * file, and the factory's map is connected to the caller's port. The port name comes from the file
 * name in the URL, so that name matters even when the data lies in registers.
 */
#include "sdk/foundation/NodeMapUtility.h"

#include <GenApi/NodeMapFactory.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/ProducerApi.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "NodeMapUtility";
constexpr size_t kUrlBufferSize = 256;

std::string GetUrl(TLBase* module) {
    auto buffer = std::make_unique<char[]>(kUrlBufferSize);  // zero-filled
    size_t size = kUrlBufferSize;
    const GenTL::GC_ERROR rc = module->GCGetPortURL(buffer.get(), &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLErrorShort(rc, "Unable to get port URL", kFile, PELLIX_ANONYMOUS_FUNCTION("GetUrl"), __LINE__);
    // strnlen bounds the text to the buffer, so a URL that fills all 256 bytes without a
    // terminator is still read within it.
    return std::string(buffer.get(), strnlen(buffer.get(), kUrlBufferSize));
}

// [begin, end) of url, where a missing end runs to the end of the url.
std::string Piece(const std::string& url, size_t begin, size_t end) {
    // A start beyond the url falls back to 0. An end that is missing or lies before the start
    // means the rest of the url.
    if (begin > url.size()) begin = 0;
    if (end == std::string::npos || end < begin) return url.substr(begin);
    return url.substr(begin, end - begin);
}

// The position after a separator, or the start of the url when it is missing.
size_t After(size_t separator) { return separator == std::string::npos ? 0 : separator + 1; }

// Matches a case-sensitive part of the name: "GenTLDevice_x.xml" gives "Device", from which the
// port name "DevicePort" is made. With no match the kind is empty and the port name is just
// "Port".
std::string KindOf(const std::string& fileName) {
    static const std::pair<const char*, const char*> kKinds[] = {
        {"GenTLSystem", "TL"},
        {"GenTLInterface", "Interface"},
        {"GenTLDevice", "Device"},
        {"GenTLDataStream", "Stream"},
    };
    for (const auto& [word, kind] : kKinds)
        if (fileName.find(word) != std::string::npos) return kind;
    return "";
}

}  // namespace

int32_t HexToInt(const std::string& text) { return std::stoi(text, nullptr, 16); }
int64_t HexToInt64(const std::string& text) { return std::stoll(text, nullptr, 16); }

std::string MakePortName(const std::string& kind) { return kind + "Port"; }

// Example: "local:a.xml;1000;20?x=1" has its colon at 5, semicolons at 11 and 16 and the question
// mark at 19, giving fileName "a.xml", address 0x1000 (4096), length 0x20 (32) and query "x=1".
ParsedUrl ParseUrl(const std::string& url) {
    ParsedUrl parsed;
    const size_t colon = url.find(':');
    const size_t question = url.find('?');
    parsed.local = url.compare(0, 6, "local:") == 0;
    if (question != std::string::npos) parsed.query = url.substr(question + 1);
    if (parsed.local) {
        const size_t semi1 = url.find(';');
        const size_t semi2 = semi1 == std::string::npos ? std::string::npos : url.find(';', semi1 + 1);
        parsed.fileName = Piece(url, After(colon), semi1);
        const std::string addressText = Piece(url, After(semi1), semi2);
        // With a semicolon missing, After gives 0 and the piece starts at "local:", which is no
        // hexadecimal number, so the conversion below throws std::invalid_argument.
        const size_t lengthBegin = After(semi2);
        const std::string lengthText = Piece(url, lengthBegin, question);
        parsed.address = static_cast<uint64_t>(HexToInt64(addressText));
        // The length is read as 32 bits, so a value above 7fffffff throws std::out_of_range; the
        // address may go up to 7fffffffffffffff.
        parsed.length = static_cast<int64_t>(HexToInt(lengthText));
    } else {
        // Only the text up to the first colon and the query are cut off; a url without a colon is
        // taken whole as the path.
        parsed.fileName = Piece(url, After(colon), question);
    }
    parsed.kind = KindOf(parsed.fileName);
    return parsed;
}

std::unique_ptr<uint8_t[]> ReadXmlFile(const std::string& path, size_t& size) {
    size = 0;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return nullptr;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const size_t bytes = end > 0 ? static_cast<size_t>(end) : 0;
    // Null is reserved for a file that cannot be opened, so an empty file still returns a buffer,
    // with size 0.
    auto data = std::make_unique<uint8_t[]>(bytes ? bytes : 1);
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(bytes));
    // Reports the bytes actually read, which may be fewer than the measured file size.
    size = static_cast<size_t>(in.gcount());
    return data;
}

OwnedNodeMap CreateNodeMap(TLBase* module, GenApi::IPort* port) {
    const ParsedUrl url = ParseUrl(GetUrl(module));
    std::unique_ptr<uint8_t[]> description;
    size_t size = 0;
    if (url.local) {
        // A negative length would become a huge allocation.
        if (url.length < 0) throw std::out_of_range("ParseUrl: negative description length");
        size = static_cast<size_t>(url.length);
        description = std::make_unique<uint8_t[]>(size ? size : 1);
        // size goes in as the buffer's length, and the factory below uses the value the call
        // leaves in it.
        const GenTL::GC_ERROR rc = Producer().GCReadPort(module->GetHandle(), url.address, description.get(), &size);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to read node map description", kFile, "Pellix::CreateNodeMap", "GCReadPort",
                            __LINE__);
    } else {
        description = ReadXmlFile(url.fileName, size);
        // A file that cannot be opened is not an error here: the caller must test the returned map
        // for null.
        if (!description) return nullptr;
    }
    OwnedNodeMap nodeMap;
    {
        // The factory gets a pointer into description, which outlives it; the inner scope ends the
        // factory before the map is connected.
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, description.get(), size, GenApi::CacheUsage_Automatic,
                                        false);
        nodeMap.reset(factory.CreateNodeMap("Device", true));
    }
    // nodeMap already owns the map, so it is released if connecting throws.
    ConnectNodeMap(*nodeMap, port, MakePortName(url.kind).c_str(), "Pellix::CreateNodeMap");
    return nodeMap;
}

void ConnectNodeMap(GenApi::INodeMap& map, GenApi::IPort* port, const char* portName, const char* function) {
    // A null portName selects the overload that uses GenApi's default port name, which the message
    // below spells out as "Device".
    const bool connected = portName ? map.Connect(port, portName) : map.Connect(port);
    if (!connected)
        ThrowOwnCheck(ExceptionClass::Runtime,
                      std::string("Unable to connect the node map to its port ") + (portName ? portName : "Device"),
                      kFile, function, __LINE__);
}

}  // namespace Pellix
