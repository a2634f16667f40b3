// The system and interface modules' documents as consumers meet them: well-formed
// (xmllint), every register and feature where the maps expect it (pugixml), each
// register's declared access exactly what the map does at its address, and GenApi
// node maps that work over the modules' ports.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <pugixml.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_hal.h"
#include "gentl/modules/module_documents.h"
#include "gentl/modules/system.h"
#include "gentl/modules/thread_priority.h"
#include "module_port.h"
#include "scripted_interface.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeHal;
using tavric::testing::ModulePort;
using tavric::testing::ReadServedDocument;
using tavric::testing::ScriptedInterface;

// One row of the expected register map. CheckDocument compares it with the XML node of the same
// name, and CheckAccessModes uses its address, length and access on the live module, so one table
// ties the document to the code behind it.
struct Register {
    const char* name;
    const char* kind;  // IntReg or StringReg
    uint64_t address;
    // The length in bytes that the document declares. The map may answer with fewer: the
    // interface's availability registers declare 8 and return 4.
    int length;
    // RO, WO or RW. Besides being compared with the document, it decides which directions
    // CheckAccessModes tries and which refusal it expects.
    const char* access;
    const char* ns;
};

// The table must be complete: the number of register nodes in the document is compared with the
// number of rows, so a register added to the document needs a row here. Companion registers sit
// just above the one they serve, at +1 for availability, +2 for the minimum and +3 for the
// maximum, as with the interface selector at 0x1700, 0x1702 and 0x1703. The group addresses run on
// as if they were decimal, with 0x1000 after 0x0900.
const std::vector<Register> kSystemRegisters = {
    {"TLID", "StringReg", 0x0100, 512, "RO", "Standard"},
    {"TLVendorName", "StringReg", 0x0200, 512, "RO", "Standard"},
    {"TLModelName", "StringReg", 0x0300, 512, "RO", "Standard"},
    {"TLVersion", "StringReg", 0x0400, 512, "RO", "Standard"},
    {"TLFileName", "StringReg", 0x0500, 512, "RO", "Standard"},
    {"TLDisplayName", "StringReg", 0x0600, 512, "RO", "Standard"},
    {"TLPath", "StringReg", 0x0700, 512, "RO", "Standard"},
    {"TLType_Reg", "IntReg", 0x0800, 8, "RO", "Standard"},
    {"GenTLVersionMajor_Reg", "IntReg", 0x0900, 8, "RO", "Standard"},
    {"GenTLVersionMinor_Reg", "IntReg", 0x1000, 8, "RO", "Standard"},
    {"GenTLSFNCVersionMajor_Reg", "IntReg", 0x1100, 8, "RO", "Standard"},
    {"GenTLSFNCVersionMinor_Reg", "IntReg", 0x1200, 8, "RO", "Standard"},
    {"GenTLSFNCVersionSubMinor_Reg", "IntReg", 0x1300, 8, "RO", "Standard"},
    {"GevVersionMajor_Reg", "IntReg", 0x1400, 8, "RO", "Standard"},
    {"GevVersionMinor_Reg", "IntReg", 0x1500, 8, "RO", "Standard"},
    {"InterfaceUpdateList_Reg", "IntReg", 0x1600, 8, "WO", "Standard"},
    {"InterfaceSelector_Reg", "IntReg", 0x1700, 8, "RW", "Standard"},
    {"InterfaceSelector_Min_Reg", "IntReg", 0x1702, 8, "RO", "Standard"},
    {"InterfaceSelector_Max_Reg", "IntReg", 0x1703, 8, "RO", "Standard"},
    {"InterfaceID", "StringReg", 0x1800, 512, "RO", "Standard"},
    {"InterfaceID_Available_Reg", "IntReg", 0x1801, 8, "RO", "Standard"},
    {"GevInterfaceMACAddress_Reg", "IntReg", 0x1900, 8, "RO", "Standard"},
    {"GevInterfaceMACAddress_Available_Reg", "IntReg", 0x1901, 8, "RO", "Standard"},
    {"GevInterfaceDefaultIPAddress_Reg", "IntReg", 0x2000, 8, "RO", "Standard"},
    {"GevInterfaceDefaultIPAddress_Available_Reg", "IntReg", 0x2001, 8, "RO", "Standard"},
    {"GevInterfaceDefaultSubnetMask_Reg", "IntReg", 0x2100, 8, "RO", "Standard"},
    {"GevInterfaceDefaultSubnetMask_Available_Reg", "IntReg", 0x2101, 8, "RO", "Standard"},
    {"ActionCommandFireCommand_Reg", "IntReg", 0x4000, 8, "WO", "Custom"},
    {"ActionCommandDeviceKey_Reg", "IntReg", 0x4200, 8, "RW", "Custom"},
    {"ActionCommandGroupKey_Reg", "IntReg", 0x4300, 8, "RW", "Custom"},
    {"ActionCommandGroupMask_Reg", "IntReg", 0x4400, 8, "RW", "Custom"},
    {"ActionCommandTargetIP_Reg", "IntReg", 0x4500, 8, "RW", "Custom"},
    {"ActionCommandExecuteTime_Reg", "IntReg", 0x4600, 8, "RW", "Custom"},
    {"ThreadSelection_Reg", "IntReg", 0x6000, 8, "RW", "Standard"},
    {"ThreadPriority_Reg", "IntReg", 0x6100, 8, "RW", "Standard"},
    {"WriteDriverLogToFileCommand_Reg", "IntReg", 0x7000, 8, "WO", "Custom"},
    {"WindowsDriverFeatures_Implemented_Reg", "IntReg", 0x7001, 8, "RO", "Custom"},
    {"WriteDriverLogToFilePath_Reg", "StringReg", 0x7010, 256, "RW", "Custom"},
    {"DriverVersion_Reg", "StringReg", 0x7011, 256, "RO", "Custom"},
    {"LwfDriverLogLevel_Reg", "IntReg", 0x7012, 8, "RW", "Custom"},
    {"ClearDriverLogCommand_Reg", "IntReg", 0x7013, 8, "WO", "Custom"},
};

// Complete in the same sense as the system table. The two maps are separate address spaces and
// separate documents, so a name or an address may occur in both with another meaning: InterfaceID
// is at 0x0100 here and at 0x1800 in the system's map.
const std::vector<Register> kInterfaceRegisters = {
    {"InterfaceID", "StringReg", 0x0100, 512, "RO", "Standard"},
    {"InterfaceDisplayName", "StringReg", 0x0200, 512, "RO", "Standard"},
    {"InterfaceType_Reg", "IntReg", 0x0300, 8, "RO", "Standard"},
    {"GevInterfaceGatewaySelector_Reg", "IntReg", 0x0400, 8, "RW", "Standard"},
    {"GevInterfaceGatewaySelector_Available_Reg", "IntReg", 0x0401, 8, "RO", "Standard"},
    {"GevInterfaceGateway_Reg", "IntReg", 0x0500, 8, "RO", "Standard"},
    {"GevInterfaceGateway_Available_Reg", "IntReg", 0x0501, 8, "RO", "Standard"},
    {"GevInterfaceMACAddress_Reg", "IntReg", 0x0600, 8, "RO", "Standard"},
    {"GevInterfaceSubnetSelector_Reg", "IntReg", 0x0700, 8, "RW", "Standard"},
    {"GevInterfaceSubnetSelector_Available_Reg", "IntReg", 0x0701, 8, "RO", "Standard"},
    {"GevInterfaceSubnetIPAddress_Reg", "IntReg", 0x0800, 8, "RO", "Standard"},
    {"GevInterfaceSubnetMask_Reg", "IntReg", 0x0900, 8, "RO", "Standard"},
    {"DeviceUpdateList_Reg", "IntReg", 0x1000, 8, "WO", "Standard"},
    {"DeviceSelector_Reg", "IntReg", 0x1100, 8, "RW", "Standard"},
    {"DeviceSelector_Min_Reg", "IntReg", 0x1102, 8, "RO", "Standard"},
    {"DeviceSelector_Max_Reg", "IntReg", 0x1103, 8, "RO", "Standard"},
    {"DeviceID", "StringReg", 0x1200, 512, "RO", "Standard"},
    {"DeviceID_Available_Reg", "IntReg", 0x1201, 8, "RO", "Standard"},
    {"DeviceVendorName", "StringReg", 0x1300, 512, "RO", "Standard"},
    {"DeviceVendorName_Available_Reg", "IntReg", 0x1301, 8, "RO", "Standard"},
    {"DeviceModelName", "StringReg", 0x1400, 512, "RO", "Standard"},
    {"DeviceModelName_Available_Reg", "IntReg", 0x1401, 8, "RO", "Standard"},
    {"DeviceAccessStatus_Reg", "IntReg", 0x1500, 8, "RO", "Standard"},
    {"DeviceAccessStatus_Available_Reg", "IntReg", 0x1501, 8, "RO", "Standard"},
    {"DeviceSerialNumber", "StringReg", 0x1600, 512, "RO", "Standard"},
    {"DeviceSerialNumber_Available_Reg", "IntReg", 0x1601, 8, "RO", "Standard"},
    {"DeviceUserID", "StringReg", 0x1700, 512, "RO", "Standard"},
    {"DeviceUserID_Available_Reg", "IntReg", 0x1701, 8, "RO", "Standard"},
    {"GevDeviceIPAddress_Reg", "IntReg", 0x1800, 8, "RO", "Standard"},
    {"GevDeviceIPAddress_Available_Reg", "IntReg", 0x1801, 8, "RO", "Standard"},
    {"GevDeviceSubnetMask_Reg", "IntReg", 0x1900, 8, "RO", "Standard"},
    {"GevDeviceSubnetMask_Available_Reg", "IntReg", 0x1901, 8, "RO", "Standard"},
    {"GevDeviceMACAddress_Reg", "IntReg", 0x2000, 8, "RO", "Standard"},
    {"GevDeviceMACAddress_Available_Reg", "IntReg", 0x2001, 8, "RO", "Standard"},
};

// A feature node: its element, namespace, visibility ("" for none), imposed access
// ("" for none) and the child elements it must carry, in order per tag.
struct Feature {
    const char* name;
    const char* kind;
    const char* ns;
    // An empty text also matches a node without the element, because pugixml returns "" for a
    // child that is not there. The same holds for the imposed access.
    const char* visibility;
    const char* imposed;
    // Pairs of element name and text. Just the element names listed here are compared, so an empty
    // list demands nothing about children. For a name that is listed, the node must hold exactly
    // these values in this order.
    std::vector<std::pair<const char*, std::string>> links;
};

// Unlike the register table this is a selection, and a feature missing from it is not reported.
// GenTLVersionMajor, for one, is required as a link of SystemInformation but has no row. Some
// registers appear again as features where their visibility or links matter. TLType carries a
// constant Value in place of a pValue, and the five features of the Driver category share one
// register that says whether they are implemented. The Command nodes impose RW although the
// registers behind them are WO.
const std::vector<Feature> kSystemFeatures = {
    {"Root",
     "Category",
     "Standard",
     "Beginner",
     "RO",
     {{"pFeature", "SystemInformation"},
      {"pFeature", "InterfaceEnumeration"},
      {"pFeature", "ActionCommandControl"},
      {"pFeature", "ThreadControl"},
      {"pFeature", "Driver"}}},
    {"SystemInformation",
     "Category",
     "Standard",
     "Beginner",
     "RO",
     {{"pFeature", "TLID"},
      {"pFeature", "TLVendorName"},
      {"pFeature", "TLModelName"},
      {"pFeature", "TLVersion"},
      {"pFeature", "TLFileName"},
      {"pFeature", "TLDisplayName"},
      {"pFeature", "TLPath"},
      {"pFeature", "TLType"},
      {"pFeature", "GenTLVersionMajor"},
      {"pFeature", "GenTLVersionMinor"},
      {"pFeature", "GenTLSFNCVersionMajor"},
      {"pFeature", "GenTLSFNCVersionMinor"},
      {"pFeature", "GenTLSFNCVersionSubMinor"},
      {"pFeature", "GevVersionMajor"},
      {"pFeature", "GevVersionMinor"}}},
    {"InterfaceEnumeration",
     "Category",
     "Standard",
     "Expert",
     "RO",
     {{"pFeature", "InterfaceUpdateList"},
      {"pFeature", "InterfaceSelector"},
      {"pFeature", "InterfaceID"},
      {"pFeature", "GevInterfaceMACAddress"},
      {"pFeature", "GevInterfaceDefaultIPAddress"},
      {"pFeature", "GevInterfaceDefaultSubnetMask"}}},
    {"ActionCommandControl",
     "Category",
     "Custom",
     "Expert",
     "RO",
     {{"pFeature", "ActionCommandFireCommand"},
      {"pFeature", "ActionCommandDeviceKey"},
      {"pFeature", "ActionCommandGroupKey"},
      {"pFeature", "ActionCommandGroupMask"},
      {"pFeature", "ActionCommandTargetIP"},
      {"pFeature", "ActionCommandExecuteTime"}}},
    {"ThreadControl",
     "Category",
     "Standard",
     "Expert",
     "",
     {{"pFeature", "ThreadSelection"}, {"pFeature", "ThreadPriority"}}},
    {"Driver",
     "Category",
     "Standard",
     "Expert",
     "",
     {{"pFeature", "DriverVersion"},
      {"pFeature", "WriteDriverLogToFileCommand"},
      {"pFeature", "WriteDriverLogToFilePath"},
      {"pFeature", "LwfDriverLogLevel"},
      {"pFeature", "ClearDriverLogCommand"}}},
    {"TLID", "StringReg", "Standard", "Expert", "", {}},
    {"TLVendorName", "StringReg", "Standard", "Beginner", "", {}},
    {"TLPath", "StringReg", "Standard", "", "", {}},
    {"TLType", "Enumeration", "Standard", "Expert", "RO", {{"Value", "0"}}},
    {"GenTLVersionMinor", "Integer", "Standard", "Expert", "RO", {{"pValue", "GenTLVersionMinor_Reg"}}},
    {"GevVersionMajor", "Integer", "Standard", "Expert", "RO", {{"pValue", "GevVersionMajor_Reg"}}},
    {"InterfaceUpdateList",
     "Command",
     "Standard",
     "Expert",
     "RW",
     {{"pValue", "InterfaceUpdateList_Reg"}, {"CommandValue", "1"}}},
    {"InterfaceSelector",
     "Integer",
     "Standard",
     "Expert",
     "RW",
     {{"pValue", "InterfaceSelector_Reg"},
      {"pMin", "InterfaceSelector_Min_Reg"},
      {"pMax", "InterfaceSelector_Max_Reg"},
      {"Representation", "Linear"},
      {"pSelected", "InterfaceID"},
      {"pSelected", "GevInterfaceMACAddress"},
      {"pSelected", "GevInterfaceDefaultIPAddress"},
      {"pSelected", "GevInterfaceDefaultSubnetMask"}}},
    {"InterfaceID", "StringReg", "Standard", "", "", {{"pIsAvailable", "InterfaceID_Available_Reg"}}},
    {"GevInterfaceMACAddress",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pIsAvailable", "GevInterfaceMACAddress_Available_Reg"},
      {"pValue", "GevInterfaceMACAddress_Reg"},
      {"Representation", "MACAddress"}}},
    {"GevInterfaceDefaultSubnetMask",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pIsAvailable", "GevInterfaceDefaultSubnetMask_Available_Reg"},
      {"pValue", "GevInterfaceDefaultSubnetMask_Reg"},
      {"Representation", "IPV4Address"}}},
    {"ActionCommandFireCommand",
     "Command",
     "Custom",
     "Expert",
     "RW",
     {{"pValue", "ActionCommandFireCommand_Reg"}, {"CommandValue", "1"}}},
    {"ActionCommandTargetIP",
     "Integer",
     "Custom",
     "Expert",
     "RW",
     {{"pValue", "ActionCommandTargetIP_Reg"}, {"Representation", "IPV4Address"}}},
    {"ActionCommandExecuteTime", "Integer", "Custom", "Expert", "RW", {{"pValue", "ActionCommandExecuteTime_Reg"}}},
    {"ThreadSelection",
     "Enumeration",
     "Standard",
     "Expert",
     "RW",
     {{"pValue", "ThreadSelection_Reg"}, {"pSelected", "ThreadPriority"}}},
    {"ThreadPriority", "Enumeration", "Standard", "Expert", "RW", {{"pValue", "ThreadPriority_Reg"}}},
    {"WriteDriverLogToFileCommand",
     "Command",
     "Custom",
     "Expert",
     "RW",
     {{"pIsImplemented", "WindowsDriverFeatures_Implemented_Reg"},
      {"pValue", "WriteDriverLogToFileCommand_Reg"},
      {"CommandValue", "1"}}},
    {"WriteDriverLogToFilePath",
     "String",
     "Custom",
     "Expert",
     "RW",
     {{"pIsImplemented", "WindowsDriverFeatures_Implemented_Reg"}, {"pValue", "WriteDriverLogToFilePath_Reg"}}},
    {"WriteDriverLogToFilePath_Reg", "StringReg", "Custom", "Expert", "", {}},
    {"DriverVersion",
     "String",
     "Custom",
     "Expert",
     "RO",
     {{"pIsImplemented", "WindowsDriverFeatures_Implemented_Reg"}, {"pValue", "DriverVersion_Reg"}}},
    {"LwfDriverLogLevel",
     "Enumeration",
     "Custom",
     "Expert",
     "RW",
     {{"pIsImplemented", "WindowsDriverFeatures_Implemented_Reg"}, {"pValue", "LwfDriverLogLevel_Reg"}}},
    {"ClearDriverLogCommand",
     "Command",
     "Custom",
     "Expert",
     "RW",
     {{"pIsImplemented", "WindowsDriverFeatures_Implemented_Reg"},
      {"pValue", "ClearDriverLogCommand_Reg"},
      {"CommandValue", "1"}}},
    {"InterfaceSelector_Min_Reg", "IntReg", "Standard", "", "", {{"pInvalidator", "InterfaceSelector"}}},
    {"InterfaceSelector_Max_Reg", "IntReg", "Standard", "", "", {{"pInvalidator", "InterfaceSelector"}}},
    {"InterfaceID_Available_Reg", "IntReg", "Standard", "", "", {{"pInvalidator", "InterfaceID"}}},
    {"TLPort", "Port", "Standard", "Invisible", "RW", {}},
};

// Also a selection. DeviceUpdateList has the command value 0, where the system's
// InterfaceUpdateList has 1, so the map must start discovery on a written 0 as well.
// InterfaceDeviceAccessStatus differs in name from its register, DeviceAccessStatus_Reg, and
// carries a display name for that reason to be checked. The pInvalidator links tell GenApi to drop
// the cached value of a register when the named node changes, for example the selector's maximum.
const std::vector<Feature> kInterfaceFeatures = {
    {"Root",
     "Category",
     "Standard",
     "Beginner",
     "RO",
     {{"pFeature", "InterfaceInformation"}, {"pFeature", "DeviceEnumeration"}}},
    {"InterfaceInformation",
     "Category",
     "Standard",
     "Beginner",
     "RO",
     {{"pFeature", "InterfaceID"},
      {"pFeature", "InterfaceDisplayName"},
      {"pFeature", "InterfaceType"},
      {"pFeature", "GevInterfaceGatewaySelector"},
      {"pFeature", "GevInterfaceGateway"},
      {"pFeature", "GevInterfaceMACAddress"},
      {"pFeature", "GevInterfaceSubnetSelector"},
      {"pFeature", "GevInterfaceSubnetIPAddress"},
      {"pFeature", "GevInterfaceSubnetMask"}}},
    {"DeviceEnumeration",
     "Category",
     "Standard",
     "Expert",
     "RO",
     {{"pFeature", "DeviceUpdateList"},
      {"pFeature", "DeviceSelector"},
      {"pFeature", "DeviceID"},
      {"pFeature", "DeviceVendorName"},
      {"pFeature", "DeviceModelName"},
      {"pFeature", "InterfaceDeviceAccessStatus"},
      {"pFeature", "DeviceSerialNumber"},
      {"pFeature", "DeviceUserID"},
      {"pFeature", "GevDeviceIPAddress"},
      {"pFeature", "GevDeviceSubnetMask"},
      {"pFeature", "GevDeviceMACAddress"}}},
    {"InterfaceType", "Enumeration", "Standard", "Expert", "RO", {{"pValue", "InterfaceType_Reg"}}},
    {"GevInterfaceGatewaySelector",
     "Integer",
     "Standard",
     "Expert",
     "RW",
     {{"pIsAvailable", "GevInterfaceGatewaySelector_Available_Reg"},
      {"pValue", "GevInterfaceGatewaySelector_Reg"},
      {"pSelected", "GevInterfaceGateway"}}},
    {"GevInterfaceGateway",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pIsAvailable", "GevInterfaceGateway_Available_Reg"}, {"pValue", "GevInterfaceGateway_Reg"}}},
    {"GevInterfaceMACAddress",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pValue", "GevInterfaceMACAddress_Reg"}, {"Representation", "MACAddress"}}},
    {"GevInterfaceSubnetSelector",
     "Integer",
     "Standard",
     "Expert",
     "RW",
     {{"pIsAvailable", "GevInterfaceSubnetSelector_Available_Reg"},
      {"pValue", "GevInterfaceSubnetSelector_Reg"},
      {"pSelected", "GevInterfaceSubnetIPAddress"},
      {"pSelected", "GevInterfaceSubnetMask"}}},
    {"GevInterfaceSubnetMask",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pValue", "GevInterfaceSubnetMask_Reg"}, {"Representation", "IPV4Address"}}},
    {"DeviceUpdateList",
     "Command",
     "Standard",
     "Expert",
     "RW",
     {{"pValue", "DeviceUpdateList_Reg"}, {"CommandValue", "0"}}},
    {"DeviceSelector",
     "Integer",
     "Standard",
     "Expert",
     "RW",
     {{"pValue", "DeviceSelector_Reg"},
      {"pMin", "DeviceSelector_Min_Reg"},
      {"pMax", "DeviceSelector_Max_Reg"},
      {"Representation", "Linear"},
      {"pSelected", "DeviceID"},
      {"pSelected", "DeviceVendorName"},
      {"pSelected", "DeviceModelName"},
      {"pSelected", "InterfaceDeviceAccessStatus"},
      {"pSelected", "DeviceSerialNumber"},
      {"pSelected", "DeviceUserID"},
      {"pSelected", "GevDeviceIPAddress"},
      {"pSelected", "GevDeviceSubnetMask"},
      {"pSelected", "GevDeviceMACAddress"}}},
    {"DeviceUserID", "StringReg", "Standard", "", "", {{"pIsAvailable", "DeviceUserID_Available_Reg"}}},
    {"InterfaceDeviceAccessStatus",
     "Enumeration",
     "Custom",
     "Expert",
     "RO",
     {{"DisplayName", "Device Access Status"},
      {"pIsAvailable", "DeviceAccessStatus_Available_Reg"},
      {"pValue", "DeviceAccessStatus_Reg"}}},
    {"GevDeviceIPAddress",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pIsAvailable", "GevDeviceIPAddress_Available_Reg"},
      {"pValue", "GevDeviceIPAddress_Reg"},
      {"Representation", "IPV4Address"}}},
    {"GevDeviceMACAddress",
     "Integer",
     "Standard",
     "Expert",
     "RO",
     {{"pIsAvailable", "GevDeviceMACAddress_Available_Reg"},
      {"pValue", "GevDeviceMACAddress_Reg"},
      {"Representation", "MACAddress"}}},
    {"DeviceSelector_Max_Reg", "IntReg", "Standard", "", "", {{"pInvalidator", "DeviceSelector"}}},
    {"DeviceAccessStatus_Available_Reg",
     "IntReg",
     "Standard",
     "",
     "",
     {{"pInvalidator", "InterfaceDeviceAccessStatus"}}},
    {"GevDeviceMACAddress_Available_Reg", "IntReg", "Standard", "", "", {{"pInvalidator", "GevDeviceMACAddress"}}},
    {"InterfacePort", "Port", "Standard", "Invisible", "RW", {}},
};

// Every named node of the document by name.
std::map<std::string, pugi::xml_node> Nodes(const pugi::xml_document& doc) {
    // Enumeration entries have a Name too, so they can be looked up here like features and
    // registers.
    std::map<std::string, pugi::xml_node> nodes;
    // The nodes are visited in document order, and a later node with the same name would replace
    // an earlier one. An xml_node is just a handle into the document's tree, so the map must not
    // be used after doc is gone.
    for (pugi::xpath_node n : doc.select_nodes("//*[@Name]")) nodes[n.node().attribute("Name").value()] = n.node();
    return nodes;
}

// Checks a document from the outside in: the raw text, the root's attributes, the order of the
// groups, then registers, features and links. Registers are checked in both directions, from the
// document to the table by count and from the table to the document by name. A failed ASSERT ends
// the whole check, as the later steps rely on what it tested.
void CheckDocument(std::string_view text, const char* port, const std::vector<Register>& registers,
                   const std::vector<Feature>& features) {
    // The declaration must stand at the very start, since rfind with position 0 cannot match
    // anywhere else.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string_view::npos) << "no line breaks";
    // The cast matters where char is signed: the byte 0xC3 would be -61 there and would pass as
    // less than 0x80.
    for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "ASCII only";
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    // The parse result converts to false on an error. Without a tree, the lookups below would each
    // fail and hide the real cause, so the check stops here with the parser's description and
    // offset.
    ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
    const pugi::xml_node root = doc.child("RegisterDescription");
    // The fixed header of both documents. A missing attribute reads as an empty text in pugixml
    // and so fails the comparison as well.
    const std::map<std::string, std::string> attributes = {
        {"ModelName", "SFNC_Camera"},
        {"VendorName", "Generic"},
        {"StandardNameSpace", "None"},
        {"SchemaMajorVersion", "1"},
        {"SchemaMinorVersion", "1"},
        {"SchemaSubMinorVersion", "0"},
        {"MajorVersion", "1"},
        {"MinorVersion", "0"},
        {"SubMinorVersion", "0"},
        {"ProductGuid", "11111111-2222-3333-4444-555555555555"},
        {"VersionGuid", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
        {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
    };
    for (const auto& [name, value] : attributes) EXPECT_EQ(std::string(root.attribute(name.c_str()).value()), value);
    std::vector<std::string> groups;
    for (pugi::xml_node g : root.children("Group")) groups.push_back(g.attribute("Comment").value());
    // This has to be an ASSERT, because front(), back() and index 1 below need the elements to
    // exist. The first two groups and the last are fixed, and whatever lies between them is left
    // open.
    ASSERT_GE(groups.size(), 3u);
    EXPECT_EQ(groups.front(), "RootCategory");
    EXPECT_EQ(groups[1], "SubCategories");
    EXPECT_EQ(groups.back(), "SpecialFeatures");

    const auto nodes = Nodes(doc);
    std::set<uint64_t> addresses;
    size_t registerNodes = 0;
    // Walks the document, not the table, so the port and the integer format are checked on every
    // register node, including one the table does not know. Other kinds of node are skipped.
    for (const auto& [name, node] : nodes) {
        const std::string kind = node.name();
        if (kind != "IntReg" && kind != "StringReg") continue;
        ++registerNodes;
        // The port name must be the one under which the node map is later connected, or the
        // register could not be reached.
        EXPECT_EQ(std::string(node.child_value("pPort")), port) << name;
        if (kind == "IntReg") {
            EXPECT_EQ(std::string(node.child_value("Length")), "8") << name;
            EXPECT_EQ(std::string(node.child_value("Sign")), "Signed") << name;
            // Endianess is how the GenApi schema spells this element, so the text must stay as it
            // is.
            EXPECT_EQ(std::string(node.child_value("Endianess")), "LittleEndian") << name;
        }
    }
    // Counts alone would not notice a renamed register. The lookup by name in the next loop does.
    EXPECT_EQ(registerNodes, registers.size()) << "no register beyond the table";
    for (const Register& r : registers) {
        SCOPED_TRACE(r.name);
        auto it = nodes.find(r.name);
        // The iterator is used right after this, so a missing node has to end the check.
        ASSERT_NE(it, nodes.end());
        const pugi::xml_node n = it->second;
        EXPECT_EQ(std::string(n.name()), r.kind);
        // Base 0 lets the prefix decide, so "0x1700" is read as hexadecimal. A node without an
        // address gives an empty text, on which stoull throws, and the test fails.
        EXPECT_EQ(std::stoull(n.child_value("Address"), nullptr, 0), r.address);
        EXPECT_EQ(std::stoi(n.child_value("Length")), r.length);
        EXPECT_EQ(std::string(n.child_value("AccessMode")), r.access);
        EXPECT_EQ(std::string(n.attribute("NameSpace").value()), r.ns);
        // insert reports false for a value already in the set, which catches two rows with one
        // address.
        EXPECT_TRUE(addresses.insert(r.address).second) << "one register per address";
    }
    for (const Feature& f : features) {
        SCOPED_TRACE(f.name);
        auto it = nodes.find(f.name);
        ASSERT_NE(it, nodes.end());
        const pugi::xml_node n = it->second;
        EXPECT_EQ(std::string(n.name()), f.kind);
        EXPECT_EQ(std::string(n.attribute("NameSpace").value()), f.ns);
        EXPECT_EQ(std::string(n.child_value("Visibility")), f.visibility);
        EXPECT_EQ(std::string(n.child_value("ImposedAccessMode")), f.imposed);
        // Both sides are grouped by element name. The order among children of one name counts,
        // while the order between different names does not.
        std::map<std::string, std::vector<std::string>> want, got;
        // For InterfaceSelector this gives, among others, pSelected with four names and pMin with
        // one.
        for (const auto& [tag, value] : f.links) want[tag].push_back(value);
        // Goes through the wanted names and collects all children with that name from the node. An
        // extra pFeature therefore fails the comparison, but an element whose name the row does
        // not list is ignored. A name the node lacks leaves no key in got, and the maps differ.
        for (const auto& [tag, values] : want)
            for (pugi::xml_node c : n.children(tag.c_str())) got[tag].push_back(c.child_value());
        EXPECT_EQ(got, want);
    }
    // Every link names a node of the document.
    for (pugi::xpath_node link : doc.select_nodes("//pFeature|//pValue|//pMin|//pMax|//pSelected|//pIsAvailable|"
                                                  "//pIsImplemented|//pInvalidator|//pPort"))
        EXPECT_TRUE(nodes.count(link.node().child_value())) << link.node().name() << " " << link.node().child_value();
}

TEST(ModuleDocuments, SystemDocumentHoldsTheMapsRegistersAndFeatures) {
    CheckDocument(kSystemDocument, "TLPort", kSystemRegisters, kSystemFeatures);
    // Parsed a second time because the tree inside CheckDocument is local to it, and the handles
    // returned by Nodes need a living document.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(kSystemDocument.data(), kSystemDocument.size()));
    const auto nodes = Nodes(doc);
    // Display names: words of the name, with the few fixed exceptions.
    const std::map<std::string, std::string> display = {
        {"InterfaceSelector", "Interface Selector"},
        {"USB3Vision", "USB 3 Vision"},
        {"ActionCommandFireCommand", "Fire Action Command"},
        {"WriteDriverLogToFileCommand", "Save Tavric LWF Driver Log"},
        {"WriteDriverLogToFilePath", "Log Filename"},
        {"LwfDriverLogLevel", "Log Level"},
        {"ClearDriverLogCommand", "Clear the Tavric LWF driver log"},
    };
    // at throws when the name is unknown, so a missing node fails the test instead of comparing an
    // empty text.
    for (const auto& [name, text] : display) EXPECT_EQ(std::string(nodes.at(name).child_value("DisplayName")), text);
    // Holds for an empty display name and for none at all, since both read as "".
    EXPECT_STREQ(nodes.at("Root").child_value("DisplayName"), "");
    for (const char* entry : {"LL_NONE", "LL_FATAL", "LL_ERROR", "LL_WARNING", "LL_INFO", "LL_DEBUG", "LL_VERBOSE"})
        EXPECT_STREQ(nodes.at(entry).attribute("NameSpace").value(), "Custom") << entry;
    EXPECT_STREQ(nodes.at("LL_VERBOSE").child_value("Value"), "600");
    EXPECT_STREQ(nodes.at("Mixed").child_value("Value"), "5");
    // The expression selects elements that have a pValue child with this text. The register is
    // still declared and served by the map, but the TLType feature takes its value from a constant
    // in the document.
    EXPECT_TRUE(doc.select_nodes("//*[pValue='TLType_Reg']").empty()) << "no node refers to TLType_Reg";
}

TEST(ModuleDocuments, InterfaceDocumentHoldsTheMapsRegistersAndFeatures) {
    CheckDocument(kInterfaceDocument, "InterfacePort", kInterfaceRegisters, kInterfaceFeatures);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(kInterfaceDocument.data(), kInterfaceDocument.size()));
    const auto nodes = Nodes(doc);
    // The text lookup uses the node's Name, so this is the entry called Custom and not the
    // namespace of the same word.
    EXPECT_STREQ(nodes.at("Custom").child_value("Value"), "5");
    EXPECT_STREQ(nodes.at("NoAccess").attribute("NameSpace").value(), "Standard");
    // These three availability registers must name no invalidator, in contrast to those of the
    // device registers, such as GevDeviceMACAddress_Available_Reg. child returns a null node when
    // there is none, and empty is true for it.
    for (const char* free : {"GevInterfaceGatewaySelector_Available_Reg", "GevInterfaceGateway_Available_Reg",
                             "GevInterfaceSubnetSelector_Available_Reg"})
        EXPECT_TRUE(nodes.at(free).child("pInvalidator").empty()) << free;
}

TEST(ModuleDocuments, BothPassXmllint) {
    // Both documents are written to the same path in turn, each removed again before the next
    // round.
    for (std::string_view text : {kSystemDocument, kInterfaceDocument}) {
        // The process ID keeps test processes that run side by side from overwriting each other's
        // file.
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() / ("gentl_module_document_" + std::to_string(::getpid()) + ".xml");
        { std::ofstream(file, std::ios::binary) << text; }
        // The stream above is a temporary in its own statement, so the file is flushed and closed
        // before the command opens it. 2>&1 brings the tool's error messages into the pipe, from
        // where they reach the failure text.
        const std::string command = "xmllint --noout '" + file.string() + "' 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char chunk[256];
        while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) output.append(chunk, n);
        // The loop above has read to the end of the output, so the tool cannot be stuck on a full
        // pipe while this waits for it. The result is a wait status, not an exit code, which is
        // why the macros below take it apart.
        const int status = ::pclose(p);
        // Removed before the status is judged, so that a failing document does not leave the file
        // behind.
        std::filesystem::remove(file);
        ASSERT_TRUE(WIFEXITED(status));
        // 127 is what the shell returns when it cannot find the command. Testing it apart keeps a
        // missing tool from looking like a malformed document.
        ASSERT_NE(WEXITSTATUS(status), 127) << "xmllint is not installed (libxml2-utils)";
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    }
}

// The document and the map agree: every declared register answers at its address in
// the declared directions, and refuses the other one with -1005.
void CheckAccessModes(IBaseModule& module, const std::vector<Register>& registers) {
    for (const Register& r : registers) {
        SCOPED_TRACE(r.name);
        const std::string access = r.access;
        // The buffer has the length the document declares, which is what a consumer of the
        // document would pass.
        std::vector<uint8_t> buffer(static_cast<size_t>(r.length), 0);
        size_t size = buffer.size();
        const GC_ERROR read = module.ReadPort(r.address, buffer.data(), &size);
        if (access == "WO")
            EXPECT_EQ(read, GC_ERR_ACCESS_DENIED);
        else
            EXPECT_NE(read, GC_ERR_ACCESS_DENIED) << read;
        // This applies to write-only registers too: their address must be known even though
        // reading is denied.
        EXPECT_NE(read, GC_ERR_INVALID_ADDRESS);
        if (access != "RO") continue;  // writes would act (commands, selectors)
        // The read may have lowered size to the width it returned, for example 4, so the full
        // length is set again.
        size = buffer.size();
        EXPECT_EQ(module.WritePort(r.address, buffer.data(), &size), GC_ERR_ACCESS_DENIED);
    }
}

// Runs a real System over a fake control channel with two interfaces. The channel factory and the
// thread priorities live outside the System object, so both are put back afterwards for the tests
// that follow.
class ModuleNodeMaps : public ::testing::Test {
protected:
    void SetUp() override {
        // The call returns the factory that was in place, which TearDown needs. The swap comes
        // before the System is made and opened, so that it cannot pick up the real channel.
        previous_ = System::SetChannelFactory([]() -> std::unique_ptr<IHALGev> {
            auto hal = std::make_unique<FakeHal>();
            hal->interfaces = {"aabbccddee01", "aabbccddee02"};
            return hal;
        });
        system_ = std::make_unique<System>();
        ASSERT_EQ(system_->Open(), 0);
    }
    void TearDown() override {
        // The System is closed while the fake factory is still in force, and the former one
        // returns after that.
        system_->Close();
        System::SetChannelFactory(previous_);
        // The system test raises the priority of one thread kind. The settings are reached through
        // a static function, so every kind is set back to Normal here, not just the one changed.
        for (uint64_t kind = 0; kind < ThreadPriority::kThreadKinds; ++kind)
            ThreadPriority::SettingOf(static_cast<ThreadPriority::ThreadSelection>(kind)) = ThreadPriority::Normal;
    }
    std::unique_ptr<System> system_;
    System::ChannelFactory previous_;
};

// Owns one GenApi node map built from the XML text, so that the map is released even when an
// ASSERT leaves the test early.
struct NodeMapHolder {
    explicit NodeMapHolder(const std::string& xml) {
        // The factory is needed just for the creation and ends with the constructor, while the map
        // lives on in the member.
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml.data(), xml.size());
        map = factory.CreateNodeMap("Device", true);
    }
    ~NodeMapHolder() {
        // A node map is not deleted directly but released through its IDestroy interface. The test
        // for null covers a map that was not created.
        if (map) dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    }
    GenApi::INodeMap* map = nullptr;
};

// Follows the path of a consumer: fetch the document from the module, build a node map, connect it
// to the module's port and use features by name. Each access then runs from the feature through
// its register to ReadPort or WritePort.
TEST_F(ModuleNodeMaps, SystemFeaturesWorkThroughTheTlPort) {
    CheckAccessModes(static_cast<ISystem&>(*system_), kSystemRegisters);
    // The text comes from the module itself and not from the constant, so the serving of the
    // document is tested as well.
    const std::string xml = ReadServedDocument(static_cast<ISystem&>(*system_));
    ASSERT_EQ(xml.size(), kSystemDocument.size());
    NodeMapHolder holder(xml);
    ASSERT_NE(holder.map, nullptr);
    ModulePort port(static_cast<ISystem&>(*system_));
    // Connect finds the port node by name, so the name must be the one the registers give in
    // pPort.
    ASSERT_TRUE(holder.map->Connect(&port, "TLPort"));
    GenApi::INodeMap& m = *holder.map;

    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("TLVendorName"))->GetValue(), "Tavric Optics");
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GenTLVersionMajor"))->GetValue(), 1);
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GenTLVersionMinor"))->GetValue(), 5);
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GevVersionMajor"))->GetValue(), 2);
    // This needs no register access, as the document gives TLType the constant value 0.
    EXPECT_EQ(GenApi::CEnumerationPtr(m.GetNode("TLType"))->ToString(), "GigEVision");

    // The interface list has to be filled first. After this the two interfaces of the fake are
    // known, and the selector's maximum is 2 - 1 = 1.
    GenApi::CCommandPtr(m.GetNode("InterfaceUpdateList"))->Execute();
    GenApi::CIntegerPtr selector = m.GetNode("InterfaceSelector");
    EXPECT_EQ(selector->GetMax(), 1);
    selector->SetValue(1);
    // Selector 1 is the second name in the list given to the fake in SetUp.
    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("InterfaceID"))->GetValue(), "aabbccddee02");
    // GenApi compares the value with the maximum it reads through pMax and throws.
    EXPECT_THROW(selector->SetValue(2), GenICam::GenericException) << "beyond the maximum";
    EXPECT_FALSE(GenApi::IsAvailable(m.GetNode("GevInterfaceMACAddress"))) << "until the interface is open";

    GenApi::CEnumerationPtr threads = m.GetNode("ThreadSelection");
    GenApi::CEnumerationPtr priority = m.GetNode("ThreadPriority");
    threads->FromString("HeartbeatThread");
    priority->FromString("AboveNormal");
    // Looks at the stored setting itself, past the node map, to show that AboveNormal has reached
    // the thread kind that was selected.
    EXPECT_EQ(ThreadPriority::SettingOf(ThreadPriority::HeartbeatThread).load(), 2u);
    threads->FromString("GrabThread");
    // Each thread kind has its own setting, so the grab thread is still at Normal. The answer is
    // right only if the change of selector made GenApi read the priority again in place of its
    // cached AboveNormal.
    EXPECT_EQ(priority->ToString(), "Normal") << "ThreadSelection selects ThreadPriority";

    GenApi::CIntegerPtr target = m.GetNode("ActionCommandTargetIP");
    // 0xA9FE0A02 is 169.254.10.2. Its highest bit is set, so it also shows that the eight-byte
    // signed register does not turn such an address into a negative number.
    target->SetValue(0xA9FE0A02);
    uint32_t stored = 0;
    // Asked of the module directly, because the value read back through the node map could be a
    // cached one.
    ASSERT_EQ(system_->GetActionTargetIP(&stored), 0);
    EXPECT_EQ(stored, 0xA9FE0A02u);
    EXPECT_EQ(target->GetValue(), 0xA9FE0A02);

    GenApi::CStringPtr path = m.GetNode("WriteDriverLogToFilePath");
    // The path has a default before anything is written. The write then goes through a String
    // feature to its 256-byte register.
    EXPECT_EQ(path->GetValue(), "tavriclwf.log");
    path->SetValue("logs/driver.log");
    EXPECT_EQ(path->GetValue(), "logs/driver.log");
    // Being implemented does not mean that a driver is present: the version text read next says
    // that none is installed.
    EXPECT_TRUE(GenApi::IsImplemented(m.GetNode("DriverVersion")));
    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("DriverVersion"))->GetValue(), "Tavric LWF Driver is not installed");
    // The port's failure reaches the caller as a GenApi exception. The module's own code is lost
    // on that way, so ModulePort keeps it in lastWrite for the next check.
    EXPECT_THROW(GenApi::CCommandPtr(m.GetNode("ClearDriverLogCommand"))->Execute(), GenICam::GenericException);
    EXPECT_EQ(port.lastWrite, GC_ERR_NOT_IMPLEMENTED) << "no driver here";
}

TEST_F(ModuleNodeMaps, InterfaceFeaturesWorkThroughTheInterfacePort) {
    // A fake of its own for this module, apart from the one inside the fixture's System. It is
    // declared before the module, which works through it until the end.
    FakeHal hal;
    hal.facts["aabbccddeeff"] = {0x0000AABBCCDDEEFF, 0xC0A80101, 0xFFFFFF00};
    AdapterHandle* adapter = nullptr;
    ASSERT_EQ(hal.OpenInterface("aabbccddeeff", &adapter), 0);
    ScriptedInterface module(&hal, nullptr, adapter);
    // Camera A stands at selector 0 and camera B at 1. The model names, addresses and user IDs
    // differ, so the checks after the selection show which camera answers.
    module.cameras["CAM-A"] = {"Tavric", "Halo A", "SN-A", "", 0xC0A8010A, 0xFFFFFF00, 0x0011223344AA, 0};
    module.cameras["CAM-B"] = {"Tavric", "Halo B", "SN-B", "right", 0xC0A8010B, 0xFFFFFF00, 0x0011223344BB, 0};
    hal.discoveries.push_back({0, {{0x0A01A8C0, "CAM-A"}, {0x0B01A8C0, "CAM-B"}}});

    CheckAccessModes(static_cast<IInterface&>(module), kInterfaceRegisters);
    const std::string xml = ReadServedDocument(static_cast<IInterface&>(module));
    // Equal sizes show that the whole document has been served before the node map is built from
    // it.
    ASSERT_EQ(xml.size(), kInterfaceDocument.size());
    NodeMapHolder holder(xml);
    ASSERT_NE(holder.map, nullptr);
    ModulePort port(static_cast<IInterface&>(module));
    ASSERT_TRUE(holder.map->Connect(&port, "InterfacePort"));
    GenApi::INodeMap& m = *holder.map;

    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("InterfaceID"))->GetValue(), "aabbccddeeff");
    EXPECT_EQ(GenApi::CEnumerationPtr(m.GetNode("InterfaceType"))->ToString(), "GigEVision");
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GevInterfaceSubnetIPAddress"))->GetValue(), 0xC0A80101);
    // The feature's pIsAvailable register at 0x0501 reads 0, so GenApi reports it as unavailable
    // without reading the gateway, which the map does not implement.
    EXPECT_FALSE(GenApi::IsAvailable(m.GetNode("GevInterfaceGateway")));
    EXPECT_FALSE(GenApi::IsAvailable(m.GetNode("GevInterfaceSubnetSelector")));

    // The same two cameras as in the answer queued above, so the command finds the same list
    // whichever of the two it receives.
    hal.discoveries.push_back({0, {{0x0A01A8C0, "CAM-A"}, {0x0B01A8C0, "CAM-B"}}});
    // Writes the document's command value, which is 0 here, to the register at 0x1000. Without
    // this step the device list would be empty and the selector would accept nothing.
    GenApi::CCommandPtr(m.GetNode("DeviceUpdateList"))->Execute();
    GenApi::CIntegerPtr selector = m.GetNode("DeviceSelector");
    // Two cameras were found, so the last index is 1.
    EXPECT_EQ(selector->GetMax(), 1);
    selector->SetValue(1);
    // From here on the features must describe camera B, which shows that the selection made
    // through the node map has arrived in the module.
    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("DeviceID"))->GetValue(), "CAM-B");
    EXPECT_EQ(GenApi::CStringPtr(m.GetNode("DeviceModelName"))->GetValue(), "Halo B");
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GevDeviceIPAddress"))->GetValue(), 0xC0A8010B);
    // The MAC address needs six bytes and therefore uses the full eight-byte register, unlike the
    // IP address, which the map answers in four.
    EXPECT_EQ(GenApi::CIntegerPtr(m.GetNode("GevDeviceMACAddress"))->GetValue(), 0x0011223344BB);
    // Its availability register at 0x1501 reads 0 even with a valid selection, although the
    // register test can read the status itself at 0x1500.
    EXPECT_FALSE(GenApi::IsAvailable(m.GetNode("InterfaceDeviceAccessStatus")));
    // The fixture's TearDown knows just its System, so this module and its adapter are closed by
    // the test.
    module.Close();
}

}  // namespace
