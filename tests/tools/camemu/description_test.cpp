// The camera's GenICam description on its own: well formed, every reference
// resolves, and every feature the application and SDK use is there as a real
// register with its range.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <set>
#include <string>

#include "camemu/emulator.h"

namespace {

// Takes the XML from a default-configured emulator on which Start is not called, so these tests
// need no namespace pair. The text is returned by value and outlives the emulator.
std::string Description() {
    tavric::camemu::Emulator cam({});
    return cam.Xml();
}

TEST(Description, EveryReferenceResolves) {
    pugi::xml_document doc;
    const std::string xml = Description();
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    std::set<std::string> names;
    // All names are gathered before any reference is checked, since a node may refer to one
    // defined later. Only direct children of the root element count: enumeration entries sit
    // deeper and may share names, as Line0 does under both TriggerSource and LineSelector.
    // insert() reports false in second for a name already seen.
    for (pugi::xml_node n : doc.child("RegisterDescription").children())
        EXPECT_TRUE(names.insert(n.attribute("Name").value()).second) << "duplicate " << n.attribute("Name").value();
    int references = 0;
    // The XPath picks every element whose name starts with a lower-case p, at any depth; the list
    // below narrows that to the six tags that are checked and counted.
    for (pugi::xpath_node x : doc.select_nodes("//*[starts-with(name(), 'p')]")) {
        const std::string tag = x.node().name();
        if (tag == "pFeature" || tag == "pValue" || tag == "pMax" || tag == "pMin" || tag == "pPort" ||
            tag == "pSelected") {
            EXPECT_TRUE(names.count(x.node().child_value())) << tag << " -> " << x.node().child_value();
            ++references;
        }
    }
    // Without a lower bound the test would pass on a description in which the loop found nothing
    // to check.
    EXPECT_GT(references, 100);
    EXPECT_TRUE(names.count("Root"));
    EXPECT_TRUE(names.count("Device"));
}

// The features of the application's camera control and the SDK, each bound to a
// register (directly or through pValue).
TEST(Description, HasEveryFeatureTheSystemUses) {
    pugi::xml_document doc;
    const std::string xml = Description();
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const char* features[] = {"Width",
                              "Height",
                              "OffsetX",
                              "OffsetY",
                              "SensorWidth",
                              "SensorHeight",
                              "PixelFormat",
                              "ExposureTime",
                              "ExposureAuto",
                              "Gain",
                              "GainAuto",
                              "AcquisitionFrameRate",
                              "AcquisitionFrameRateEnable",
                              "AcquisitionStart",
                              "AcquisitionStop",
                              "AcquisitionStartMode",
                              "PTPSyncFrameRate",
                              "PtpEnable",
                              "PtpStatus",
                              "TriggerMode",
                              "TriggerSource",
                              "TriggerActivation",
                              "TriggerSoftware",
                              "LineSelector",
                              "LineMode",
                              "LineSource",
                              "VoltageExternalEnable",
                              "BinningHorizontal",
                              "BinningVertical",
                              "BinningHorizontalMode",
                              "BinningVerticalMode",
                              "PhysicalPixelSize",
                              "DeviceSerialNumber",
                              "DeviceUserID",
                              "DeviceModelName",
                              "DeviceReset",
                              "GevSCPSPacketSize",
                              "GevSCPD",
                              "GevSCFTD",
                              "GevMACAddress",
                              "DeviceLinkThroughputReserve",
                              "PayloadSize",
                              "ChunkModeActive",
                              "ChunkSelector",
                              "ChunkEnable",
                              "ChunkCRC",
                              "TLParamsLocked"};
    // The lookup goes by the Name attribute alone, so the element type does not matter here. A
    // missing feature ends the test at once.
    for (const char* f : features) {
        pugi::xml_node n = doc.child("RegisterDescription").find_child_by_attribute("Name", f);
        ASSERT_TRUE(n) << f;
        // A StringReg is itself a register with its own address, so it has no pValue to look for.
        if (std::string(n.name()) == "StringReg") continue;
        // Only the presence of the link is checked here; that its target exists is covered by
        // EveryReferenceResolves.
        EXPECT_TRUE(n.child("pValue")) << f;
    }
    // Enumerations with the entries the application writes.
    auto entries = [&](const char* e) {
        // A set makes the comparisons independent of the order in the XML. If the enumeration is
        // missing, pugixml yields a null node without children, so the result is empty and the
        // expectation fails instead of crashing.
        std::set<std::string> out;
        for (pugi::xml_node c :
             doc.child("RegisterDescription").find_child_by_attribute("Name", e).children("EnumEntry"))
            out.insert(c.attribute("Name").value());
        return out;
    };
    // The comparison is exact, so a pixel format added to or removed from the camera has to be
    // changed here too.
    EXPECT_EQ(entries("PixelFormat"),
              (std::set<std::string>{"Mono8", "Mono12", "Mono16", "Mono10p", "Mono12p", "Mono10Packed", "Mono12Packed",
                                     "BayerRG8", "BayerGB8", "BayerRG12", "BayerRG12p", "BayerRG10Packed"}));
    EXPECT_EQ(entries("AcquisitionStartMode"), (std::set<std::string>{"Normal", "LowLatency", "PTPSync"}));
    // Line1 and Line4 can be selected as lines but are not trigger sources, which is why this set
    // differs from that of LineSelector.
    EXPECT_EQ(entries("TriggerSource"), (std::set<std::string>{"Software", "Line0", "Line2", "Line3", "Action0"}));
    EXPECT_EQ(entries("BinningHorizontalMode"), (std::set<std::string>{"Sum", "Average"}));
    EXPECT_EQ(entries("LineSelector"), (std::set<std::string>{"Line0", "Line1", "Line2", "Line3", "Line4"}));
    // Here only the named entries are required; LineSource and PtpStatus may hold others.
    EXPECT_TRUE(entries("LineSource").count("ExposureActive"));
    EXPECT_TRUE(entries("LineSource").count("Timer0Active"));
    for (const char* s : {"Listening", "Uncalibrated", "Master", "Slave", "Disabled"})
        EXPECT_TRUE(entries("PtpStatus").count(s)) << s;
    // Ranges: Width has its increment and a maximum that follows the region.
    pugi::xml_node w = doc.child("RegisterDescription").find_child_by_attribute("Integer", "Name", "Width");
    // The values are compared as text, and a missing child gives an empty string, which fails the
    // check. With an increment of 16, a width of 640 is 40 steps.
    EXPECT_STREQ(w.child_value("Inc"), "16");
    // The maximum is the name of another node, not a number, so it can change while the camera
    // runs.
    EXPECT_STREQ(w.child_value("pMax"), "WidthMax");
}

}  // namespace
