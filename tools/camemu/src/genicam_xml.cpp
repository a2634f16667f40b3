/*
 * Generates the GenICam XML description of the emulated camera and packs it into an in-memory zip
 * archive. BuildDescription appends to one XmlWriter, so the order of calls is the order of the
 * document. BootFeatures supplies the features held in bootstrap registers, FeatureTable the
 * device's own. A numeric feature becomes two nodes: the one a host shows and a register node,
 * named by adding Reg, with the address and access mode. Nodes refer to each other by these names,
 * so the names must stay in step. ZipDescription works on the finished text.
 */
#include "genicam_xml.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "bootstrap_registers.h"
#include "camera_features.h"

namespace tavric::camemu {
namespace {

// The longest result is 0x and 16 digits, which fits the buffer; 2560 gives 0xA00.
std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Seventeen significant digits let a double survive the trip through text unchanged. 0.1 is
// written as 0.10000000000000001, which reads back as the same value; fewer digits could shift a
// limit.
std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Appends to a separate string, so the ampersands it inserts are not escaped again; a<b grows from
// 3 to 6 characters. Single quotes pass unchanged, so attribute values must stand in double
// quotes.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

const char* AccessText(FeatureAccess a) {
    switch (a) {
        case FeatureAccess::RO:
            return "RO";
        case FeatureAccess::WO:
            return "WO";
        default:
            return "RW";
    }
}

// Transport-layer and identity features that live in bootstrap registers.
enum class BootKind { String, Integer, MaskedInteger, Boolean, Command, CcpEnum };

struct BootFeature {
    const char* name;
    BootKind kind;
    uint32_t address;
    uint32_t length;  // bytes
    const char* access;
    // Has to be one of the names in BuildDescription's order array; a feature filed elsewhere
    // still gets its nodes, but no category lists it.
    const char* category;
    const char* tooltip;
    // Written for MaskedInteger and Boolean alone. Equal values select a single bit, so a Boolean
    // row gives the same number twice.
    int msb = 0, lsb = 31;  // masked registers, bit 0 = most significant
    int64_t min = 0, max = 0, inc = 1;
    // The value a host writes to run a Command; two commands can share one register by differing
    // here, as the timestamp latch (2) and reset (1) do.
    int64_t command_value = 1;
};

// Rows end in up to six positional numbers: msb, lsb, min, max, inc and command_value.
// GevSCPSPacketSize ends in 16, 31, 576, 9000, 4: the low half of the register, from 576 to 9000
// in steps of 4. Rows may share an address, because each gets its own register node, but names
// must be unique.
std::vector<BootFeature> BootFeatures() {
    using namespace bootstrap;
    return {
        {"DeviceVendorName", BootKind::String, kManufacturerName, 32, "RO", "DeviceControl",
         "Manufacturer of the camera"},
        {"DeviceModelName", BootKind::String, kModelName, 32, "RO", "DeviceControl", "Model of the camera"},
        {"DeviceVersion", BootKind::String, kDeviceVersion, 32, "RO", "DeviceControl", "Version of the camera"},
        {"DeviceManufacturerInfo", BootKind::String, kManufacturerInfo, 48, "RO", "DeviceControl",
         "Manufacturer information"},
        {"DeviceSerialNumber", BootKind::String, kSerialNumber, 16, "RO", "DeviceControl", "Serial number"},
        {"DeviceUserID", BootKind::String, kUserName, 16, "RW", "DeviceControl", "Name given by the user"},
        {"GevMACAddress", BootKind::Integer, kMacHigh, 8, "RO", "TransportLayerControl", "MAC address", 0, 31, 0,
         0xFFFFFFFFFFFF},
        {"GevCurrentIPAddress", BootKind::Integer, kCurrentIp, 4, "RO", "TransportLayerControl", "Current IP address",
         0, 31, 0, 0xFFFFFFFF},
        {"GevCurrentSubnetMask", BootKind::Integer, kCurrentMask, 4, "RO", "TransportLayerControl",
         "Current subnet mask", 0, 31, 0, 0xFFFFFFFF},
        {"GevCurrentDefaultGateway", BootKind::Integer, kCurrentGateway, 4, "RO", "TransportLayerControl",
         "Current default gateway", 0, 31, 0, 0xFFFFFFFF},
        {"GevHeartbeatTimeout", BootKind::Integer, kHeartbeatTimeout, 4, "RW", "TransportLayerControl",
         "Heartbeat time-out in milliseconds", 0, 31, 500, 600000},
        {"GevTimestampTickFrequency", BootKind::Integer, kTickFrequencyHigh, 8, "RO", "TransportLayerControl",
         "Timestamp ticks per second", 0, 31, 0, 0x7FFFFFFFFFFFFFFF},
        {"GevTimestampControlLatch", BootKind::Command, kTimestampControl, 4, "WO", "TransportLayerControl",
         "Latches the timestamp", 0, 31, 0, 0, 1, 2},
        {"GevTimestampControlReset", BootKind::Command, kTimestampControl, 4, "WO", "TransportLayerControl",
         "Resets the timestamp", 0, 31, 0, 0, 1, 1},
        {"GevTimestampValue", BootKind::Integer, kTimestampValueHigh, 8, "RO", "TransportLayerControl",
         "Latched timestamp", 0, 31, 0, 0x7FFFFFFFFFFFFFFF},
        {"GevCCP", BootKind::CcpEnum, kCcp, 4, "RW", "TransportLayerControl", "Control channel privilege"},
        {"GevSCPHostPort", BootKind::MaskedInteger, kScp0, 4, "RW", "TransportLayerControl",
         "Stream channel destination port", 16, 31, 0, 65535},
        {"GevSCPSPacketSize", BootKind::MaskedInteger, kScps0, 4, "RW", "TransportLayerControl",
         "Stream packet size in bytes", 16, 31, 576, 9000, 4},
        {"GevSCPSFireTestPacket", BootKind::Boolean, kScps0, 4, "RW", "TransportLayerControl", "Sends one test packet",
         0, 0},
        {"GevSCPSDoNotFragment", BootKind::Boolean, kScps0, 4, "RW", "TransportLayerControl",
         "Stream packets with the do-not-fragment bit", 1, 1},
        {"GevSCPD", BootKind::Integer, kScpd0, 4, "RW", "TransportLayerControl",
         "Delay between stream packets in timestamp ticks", 0, 31, 0, 0xFFFFFFFF},
        {"GevSCDA", BootKind::Integer, kScda0, 4, "RW", "TransportLayerControl", "Stream channel destination address",
         0, 31, 0, 0xFFFFFFFF},
        {"GevSCSP", BootKind::Integer, kScsp0, 4, "RO", "TransportLayerControl", "Stream channel source port", 0, 31, 0,
         65535},
        {"GevGVSPExtendedIDMode", BootKind::Boolean, kGvspConfiguration, 4, "RW", "TransportLayerControl",
         "64-bit block ids and 32-bit packet ids", 1, 1},
        {"GevMCPHostPort", BootKind::MaskedInteger, kMcp, 4, "RW", "TransportLayerControl",
         "Message channel destination port", 16, 31, 0, 65535},
        {"GevMCDA", BootKind::Integer, kMcda, 4, "RW", "TransportLayerControl", "Message channel destination address",
         0, 31, 0, 0xFFFFFFFF},
        {"GevMCTT", BootKind::Integer, kMctt, 4, "RW", "TransportLayerControl",
         "Message channel transmission time-out in milliseconds", 0, 31, 0, 0xFFFFFFFF},
        {"GevMCRC", BootKind::Integer, kMcrc, 4, "RW", "TransportLayerControl", "Message channel retry count", 0, 31, 0,
         0xFFFFFFFF},
        {"ActionDeviceKey", BootKind::Integer, kActionDeviceKey, 4, "WO", "ActionControl",
         "Device key of action commands", 0, 31, 0, 0xFFFFFFFF},
    };
}

// Accumulates plain text without tracking which elements are open. Callers have to pair Open with
// Close themselves, and a wrong pairing shows up only when the XML is parsed.
class XmlWriter {
public:
    void Open(const std::string& tag, const std::string& name, bool standard = true) {
        out_ << "  <" << tag << " Name=\"" << name << "\"" << (standard ? " NameSpace=\"Standard\"" : "") << ">\n";
    }
    void Close(const std::string& tag) { out_ << "  </" << tag << ">\n"; }
    void Elem(const std::string& tag, const std::string& value) {
        out_ << "    <" << tag << ">" << Escape(value) << "</" << tag << ">\n";
    }
    // Bypasses Escape because callers pass finished markup; free text in it has to be escaped
    // beforehand.
    void Raw(const std::string& text) { out_ << text; }
    std::string Text() const { return out_.str(); }

    // Leaves the element open so that the caller can add what differs between register kinds, such
    // as sign, byte order or bit range, and then close it with the same tag.
    void Register(const char* tag, const std::string& name, uint32_t address, uint32_t length, const char* access,
                  const std::string& port = "Device") {
        Open(tag, name, false);
        Elem("Visibility", "Invisible");
        Elem("Address", Hex(address));
        Elem("Length", std::to_string(length));
        Elem("AccessMode", access);
        Elem("pPort", port);
        Elem("Cachable", "NoCache");
    }

private:
    std::ostringstream out_;
};

// Writes the feature node and then the register node behind it, joined by pValue. The extras of
// the camera mode can add enumeration entries and force the register to read-only.
void WriteDeviceFeature(XmlWriter& w, const FeatureSpec& s, const DescriptionExtras& extras) {
    const std::string reg = std::string(s.name) + "Reg";
    const char* tag = "Integer";
    switch (s.kind) {
        case FeatureKind::Float:
            tag = "Float";
            break;
        case FeatureKind::Enumeration:
            tag = "Enumeration";
            break;
        case FeatureKind::Boolean:
            tag = "Boolean";
            break;
        case FeatureKind::Command:
            tag = "Command";
            break;
        default:
            break;
    }
    w.Open(tag, s.name);
    w.Elem("ToolTip", s.tooltip);
    w.Elem("Visibility", s.invisible ? "Invisible" : "Beginner");
    if (s.kind == FeatureKind::Enumeration) {
        // Nested one level deeper than Elem indents, hence Raw; the name goes in unescaped and
        // doubles as the symbolic value.
        auto entry = [&](const std::string& name, int64_t value) {
            w.Raw("    <EnumEntry Name=\"" + name + "\" NameSpace=\"Standard\">\n");
            w.Raw("      <Value>" + std::to_string(value) + "</Value>\n");
            w.Raw("      <Symbolic>" + name + "</Symbolic>\n");
            w.Raw("    </EnumEntry>\n");
        };
        for (const auto& e : s.entries) entry(e.name, e.value);
        for (const auto& e : extras.entries)
            if (e.feature == s.name) entry(e.name, e.value);
    }
    w.Elem("pValue", reg);
    switch (s.kind) {
        case FeatureKind::Integer:
            w.Elem("Min", std::to_string(s.int_min));
            // A limit that depends on another feature is written as a link to that feature's node,
            // so a host follows its current value; the fixed maximum in the table is then left
            // out.
            if (s.max_from != FeatureId::None)
                w.Elem("pMax", Spec(s.max_from).name);
            else
                w.Elem("Max", std::to_string(s.int_max));
            w.Elem("Inc", std::to_string(s.int_inc));
            if (s.unit) w.Elem("Unit", s.unit);
            break;
        case FeatureKind::Float:
            w.Elem("Min", Num(s.float_min));
            if (s.max_from != FeatureId::None)
                w.Elem("pMax", Spec(s.max_from).name);
            else
                w.Elem("Max", Num(s.float_max));
            if (s.unit) w.Elem("Unit", s.unit);
            break;
        case FeatureKind::Boolean:
            w.Elem("OnValue", "1");
            w.Elem("OffValue", "0");
            break;
        case FeatureKind::Command:
            w.Elem("CommandValue", "1");
            break;
        default:
            break;
    }
    // The table records which feature selects a given one, while GenApi wants the list on the
    // selector, so the whole table is searched for features that point back at this one.
    for (const auto& other : FeatureTable())
        if (other.selected_by == s.id) w.Elem("pSelected", other.name);
    w.Close(tag);
    const bool is_float = s.kind == FeatureKind::Float;
    // Read-only is imposed on the register alone; the feature node states no access mode of its
    // own and takes it over through pValue.
    const bool read_only =
        std::find(extras.read_only.begin(), extras.read_only.end(), s.name) != extras.read_only.end();
    // Floats travel as 8-byte doubles; every other kind, Boolean and Command included, is a 4-byte
    // integer.
    w.Register(is_float ? "FloatReg" : "IntReg", reg, FeatureAddress(s.id), is_float ? 8 : 4,
               read_only ? "RO" : AccessText(s.access));
    if (!is_float) w.Elem("Sign", "Unsigned");
    // Endianess is the spelling of the GenApi schema; changing it would make the element unknown
    // to parsers.
    w.Elem("Endianess", "BigEndian");
    w.Close(is_float ? "FloatReg" : "IntReg");
}

// A string becomes a single StringReg that is both feature and register; the other kinds get a
// feature node linked by pValue to a register node.
void WriteBootFeature(XmlWriter& w, const BootFeature& b) {
    const std::string reg = std::string(b.name) + "Reg";
    if (b.kind == BootKind::String) {
        w.Open("StringReg", b.name);
        w.Elem("ToolTip", b.tooltip);
        w.Elem("Address", Hex(b.address));
        w.Elem("Length", std::to_string(b.length));
        w.Elem("AccessMode", b.access);
        w.Elem("pPort", "Device");
        w.Elem("Cachable", "NoCache");
        w.Close("StringReg");
        return;
    }
    const char* tag = b.kind == BootKind::Boolean   ? "Boolean"
                      : b.kind == BootKind::Command ? "Command"
                      : b.kind == BootKind::CcpEnum ? "Enumeration"
                                                    : "Integer";
    w.Open(tag, b.name);
    w.Elem("ToolTip", b.tooltip);
    w.Elem("Visibility", "Expert");
    if (b.kind == BootKind::CcpEnum) {
        // These are values of the whole GevCCP register, since its register node is an IntReg
        // without a mask.
        const std::pair<const char*, int> entries[] = {
            {"OpenAccess", 0}, {"ExclusiveAccess", 1}, {"ControlAccess", 2}, {"ControlAccessSwitchoverActive", 6}};
        for (const auto& [name, value] : entries) {
            w.Raw(std::string("    <EnumEntry Name=\"") + name + "\" NameSpace=\"Standard\">\n");
            w.Raw("      <Value>" + std::to_string(value) + "</Value>\n");
            w.Raw(std::string("      <Symbolic>") + name + "</Symbolic>\n");
            w.Raw("    </EnumEntry>\n");
        }
    }
    w.Elem("pValue", reg);
    if (b.kind == BootKind::Integer || b.kind == BootKind::MaskedInteger) {
        w.Elem("Min", std::to_string(b.min));
        w.Elem("Max", std::to_string(b.max));
        w.Elem("Inc", std::to_string(b.inc));
    } else if (b.kind == BootKind::Boolean) {
        w.Elem("OnValue", "1");
        w.Elem("OffValue", "0");
    } else if (b.kind == BootKind::Command) {
        w.Elem("CommandValue", std::to_string(b.command_value));
    }
    w.Close(tag);
    // A Boolean is masked too, because it is one bit of a 32-bit register; with a plain IntReg a
    // write to it would overwrite the other bits.
    const bool masked = b.kind == BootKind::MaskedInteger || b.kind == BootKind::Boolean;
    const char* rtag = masked ? "MaskedIntReg" : "IntReg";
    w.Register(rtag, reg, b.address, b.length, b.access);
    if (masked) {
        // Bits count from the most significant one, so LSB 31 with MSB 16 covers the low 16 bits,
        // and Bit 0 is the value 0x80000000.
        if (b.msb == b.lsb) {
            w.Elem("Bit", std::to_string(b.lsb));
        } else {
            w.Elem("LSB", std::to_string(b.lsb));
            w.Elem("MSB", std::to_string(b.msb));
        }
    }
    w.Elem("Sign", "Unsigned");
    w.Elem("Endianess", "BigEndian");
    w.Close(rtag);
}

}  // namespace

// The ExposureEnd event's data, read from the event's item as the message channel
// lays it out (GigE Vision EVENT_CMD, big-endian): block id in 2 bytes at 6 and
// timestamp in 8 at 8 of a 16-byte item; with extended ids (the GVSP
// configuration's bit) block id in 8 bytes at 8 and timestamp in 8 at 16 of a
// 24-byte item.
void WriteExposureEndEventData(XmlWriter& w) {
    // EXT reads the register node that WriteBootFeature creates for GevGVSPExtendedIDMode, a
    // single bit, so it is 0 or 1. Renaming that feature or changing the Reg suffix breaks these
    // formulas.
    const auto knife = [&](const std::string& name, const std::string& formula) {
        w.Open("IntSwissKnife", name, false);
        w.Raw("    <pVariable Name=\"EXT\">GevGVSPExtendedIDModeReg</pVariable>\n");
        w.Elem("Formula", formula);
        w.Close("IntSwissKnife");
    };
    // A length starting with p names a node to read the length from, and the p is dropped before
    // the name is written. Anything else, such as 8, is a literal byte count.
    const auto field = [&](const std::string& name, const char* tooltip, const std::string& address,
                           const char* length) {
        w.Open("IntReg", name);
        w.Elem("ToolTip", tooltip);
        w.Elem("pAddress", address);
        if (length[0] == 'p')
            w.Elem("pLength", length + 1);
        else
            w.Elem("Length", length);
        w.Elem("AccessMode", "RO");
        w.Elem("pPort", "EventExposureEndPort");
        w.Elem("Sign", "Unsigned");
        w.Elem("Endianess", "BigEndian");
        w.Close("IntReg");
    };
    knife("EventExposureEndFrameIDAddress", "EXT ? 8 : 6");
    knife("EventExposureEndFrameIDLength", "EXT ? 8 : 2");
    knife("EventExposureEndTimestampAddress", "EXT ? 16 : 8");
    field("EventExposureEndFrameID", "Frame id of the exposure that ended", "EventExposureEndFrameIDAddress",
          "pEventExposureEndFrameIDLength");
    field("EventExposureEndTimestamp", "Timestamp of the end of the exposure", "EventExposureEndTimestampAddress", "8");
    char event_id[16];
    std::snprintf(event_id, sizeof event_id, "%X", kEventIdExposureEnd);
    // Binds the port to this event by its id, in hexadecimal without a 0x prefix; the field
    // addresses above count from the start of the event's item, not in device memory.
    w.Open("Port", "EventExposureEndPort", false);
    w.Elem("EventID", event_id);
    w.Close("Port");
}

// Categories refer to features by name only, so they can come before the nodes they list.
std::string BuildDescription(const XmlIdentity& id) {
    XmlWriter w;
    w.Raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    w.Raw("<RegisterDescription ModelName=\"" + Escape(id.model) + "\" VendorName=\"" + Escape(id.vendor) +
          "\" ToolTip=\"Emulated GigE Vision camera\" StandardNameSpace=\"GEV\""
          " SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\""
          " MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\""
          " ProductGuid=\"5C0B2A4E-7A1F-4C52-9B0D-2E6A1D3F4A01\""
          " VersionGuid=\"5C0B2A4E-7A1F-4C52-9B0D-2E6A1D3F4A02\""
          " xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""
          " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
          " xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1"
          " http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n");

    // Categories, in a fixed order, with the features that belong to them.
    const char* order[] = {"DeviceControl",    "ImageFormatControl", "AcquisitionControl",
                           "AnalogControl",    "DigitalIOControl",   "TransportLayerControl",
                           "ChunkDataControl", "EventControl",       "ActionControl"};
    std::map<std::string, std::vector<std::string>> members;
    // Within a category, bootstrap features come first, then visible device features, then the
    // fixed chunk and event ones, then those of the mode. Invisible features are skipped here but
    // still get nodes below, because others may link to them.
    for (const auto& b : BootFeatures()) members[b.category].push_back(b.name);
    for (const auto& s : FeatureTable())
        if (!s.invisible) members[s.category].push_back(s.name);
    members["ChunkDataControl"].push_back("ChunkCRC");
    members["EventControl"].push_back("EventExposureEndFrameID");
    members["EventControl"].push_back("EventExposureEndTimestamp");
    for (const auto& [category, feature] : id.extras.members) members[category].push_back(feature);
    w.Open("Category", "Root");
    for (const char* c : order) w.Elem("pFeature", c);
    w.Close("Category");
    for (const char* c : order) {
        w.Open("Category", c);
        // Indexing the map creates an empty list for a category without features, so the node that
        // Root links to still exists.
        for (const auto& f : members[c]) w.Elem("pFeature", f);
        w.Close("Category");
    }

    for (const auto& b : BootFeatures()) WriteBootFeature(w, b);
    for (const auto& s : FeatureTable()) WriteDeviceFeature(w, s, id.extras);
    // Copied verbatim, so it has to be well-formed XML whose node names do not clash with the
    // generated ones.
    w.Raw(id.extras.xml);

    // The CRC chunk: a 32-bit big-endian CRC-32 of the image data.
    w.Open("Integer", "ChunkCRC");
    w.Elem("ToolTip", "CRC-32 of the image data of the frame");
    w.Elem("Visibility", "Expert");
    w.Elem("pValue", "ChunkCRCReg");
    w.Elem("Min", "0");
    w.Elem("Max", "4294967295");
    w.Close("Integer");
    // Address 0 is relative to ChunkCRCPort, meaning the first byte of the chunk's data, not of
    // device memory.
    w.Register("IntReg", "ChunkCRCReg", 0, 4, "RO", "ChunkCRCPort");
    w.Elem("Sign", "Unsigned");
    w.Elem("Endianess", "BigEndian");
    w.Close("IntReg");
    char chunk_id[16];
    std::snprintf(chunk_id, sizeof chunk_id, "%X", kChunkIdCrc);
    w.Open("Port", "ChunkCRCPort", false);
    w.Elem("ChunkID", chunk_id);
    w.Close("Port");

    WriteExposureEndEventData(w);

    // The default port of the register nodes. GenApi hosts connect their register access to the
    // node of this name, so it must not be renamed.
    w.Open("Port", "Device");
    w.Close("Port");
    w.Raw("</RegisterDescription>\n");
    return w.Text();
}

bool ZipDescription(const std::string& xml, std::vector<uint8_t>* zip, std::string* error) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) {
        *error = std::string("cannot create zip buffer: ") + zip_error_strerror(&err);
        zip_error_fini(&err);
        return false;
    }
    // The opened archive owns one reference and releases it when closed. The extra one keeps the
    // buffer alive afterwards, so that the result can be read back.
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    bool ok = za != nullptr;
    if (ok) {
        // The text is not copied, and libzip reads it during zip_close, so xml must stay alive and
        // unchanged until then.
        zip_source_t* file = zip_source_buffer(za, xml.data(), xml.size(), 0);
        ok = file && zip_file_add(za, kXmlFileName, file, ZIP_FL_OVERWRITE) >= 0;
        // libzip takes over the file source only when the add succeeds; after a failed add it is
        // still ours to free.
        if (!ok && file) zip_source_free(file);
        if (ok)
            ok = zip_close(za) == 0;
        else
            zip_discard(za);
    }
    // The archive bytes exist only after a successful zip_close. Seeking to the end gives their
    // size, and seeking back makes the read cover all of them.
    if (ok && zip_source_open(src) == 0) {
        zip_source_seek(src, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(src);
        zip_source_seek(src, 0, SEEK_SET);
        zip->resize(size_t(size));
        ok = size >= 0 && zip_source_read(src, zip->data(), zip_uint64_t(size)) == size;
        zip_source_close(src);
    } else {
        ok = false;
    }
    zip_source_free(src);
    zip_error_fini(&err);
    if (!ok) *error = "cannot write the zipped description";
    return ok;
}

}  // namespace tavric::camemu
