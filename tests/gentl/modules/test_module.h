/*
 * Serves a fixed XML document and five registers through GenTL::RegisterMap. A port call on
 * SchemeModule goes to the map, which is given a read and a write callback for each address; these
 * answer from the module's public members or change them. A test can therefore set a member and
 * read it through the port, or write through the port and look at the member. The addresses stand
 * both in the document and in the callback table, and the two have to be changed together.
 */
#pragma once
// A module that serves a small document and register map through the scheme, the
// way the system, interface, device and stream modules serve theirs:
//   0x0000 TestAnswered_Reg  8-byte IntReg, answered as INT32 (4 bytes)    read-only
//   0x0008 TestField_Reg     4-byte field register                          read-write
//   0x0010 TestName          512-byte StringReg, answered as a string      read-only
//   0x0210 TestLocked_Reg    declared RW in the document, read-only here   read-only
//   0x0218 TestTrigger_Reg   write-only, counts writes                     write-only

#include <atomic>
#include <string>
#include <string_view>

#include "gentl/modules/base_module.h"
#include "gentl/xml/register_map.h"

namespace tavric::testing {

// One line, no line breaks, no terminating zero, as every module document.
inline constexpr std::string_view kTestDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<RegisterDescription ModelName=\"SFNC_Camera\" VendorName=\"Generic\" StandardNameSpace=\"None\" "
    "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
    "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"Test module\" "
    "ProductGuid=\"11111111-2222-3333-4444-555555555555\" VersionGuid=\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\" "
    "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">"
    "<Category Name=\"Root\" NameSpace=\"Standard\"><pFeature>TestControl</pFeature></Category>"
    "<Category Name=\"TestControl\"><pFeature>TestAnswered</pFeature><pFeature>TestField</pFeature>"
    "<pFeature>TestName</pFeature><pFeature>TestLocked</pFeature><pFeature>TestTrigger</pFeature></Category>"
    "<Integer Name=\"TestAnswered\"><pValue>TestAnswered_Reg</pValue></Integer>"
    "<IntReg Name=\"TestAnswered_Reg\"><Address>0x0000</Address><Length>8</Length><AccessMode>RO</AccessMode>"
    "<pPort>TestPort</pPort><Cachable>NoCache</Cachable><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>"
    "<Integer Name=\"TestField\"><pValue>TestField_Reg</pValue></Integer>"
    "<IntReg Name=\"TestField_Reg\"><Address>0x0008</Address><Length>4</Length><AccessMode>RW</AccessMode>"
    "<pPort>TestPort</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></"
    "IntReg>"
    "<StringReg Name=\"TestName\"><Address>0x0010</Address><Length>512</Length><AccessMode>RO</AccessMode>"
    "<pPort>TestPort</pPort></StringReg>"
    "<Integer Name=\"TestLocked\"><pValue>TestLocked_Reg</pValue></Integer>"
    "<IntReg Name=\"TestLocked_Reg\"><Address>0x0210</Address><Length>8</Length><AccessMode>RW</AccessMode>"
    "<pPort>TestPort</pPort><Cachable>NoCache</Cachable><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>"
    "<Command Name=\"TestTrigger\"><pValue>TestTrigger_Reg</pValue><CommandValue>1</CommandValue></Command>"
    "<IntReg Name=\"TestTrigger_Reg\"><Address>0x0218</Address><Length>8</Length><AccessMode>WO</AccessMode>"
    "<pPort>TestPort</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>"
    "<Port Name=\"TestPort\"/>"
    "</RegisterDescription>";

// Gives SchemeModule the interface, while BaseModule gives it the shared implementation. A method
// inherited from BaseModule does not override the one declared through this base, which is why the
// class forwards such calls by hand.
class ITestModule : public GenTL::IBaseModule {};

// The callbacks hold this, so the object must stay where it was built. Its atomic members already
// rule out copying and moving.
class SchemeModule final : public ITestModule, public GenTL::BaseModule {
public:
    // Each entry is an address, a read callback and a write callback; an empty callback means the
    // register does not offer that direction.
    SchemeModule()
        : map_(kTestDocument, {
                                  {0x0000,
                                   [this](void* b, size_t* s) {
                                       GenTL::INFO_DATATYPE t;
                                       // The loaded value is an int32_t, so the answer is 4 bytes
                                       // wide although the document declares a length of 8. The
                                       // data type is received because SetInfo reports it, and is
                                       // then dropped, since a port read has no place for it.
                                       return info_.SetInfo(answered.load(), &t, b, s);
                                   },
                                   {}},
                                  {0x0008, [this](void* b, size_t* s) { return GenTL::ReadField(field, b, s); },
                                   [this](const void* b, size_t* s) { return GenTL::WriteField(field, b, s); }},
                                  {0x0010,
                                   [this](void* b, size_t* s) {
                                       GenTL::INFO_DATATYPE t;
                                       return info_.SetInfo(name, &t, b, s);
                                   },
                                   {}},
                                  {0x0210,
                                   [this](void* b, size_t* s) {
                                       GenTL::INFO_DATATYPE t;
                                       // The braces fix the type at 64 bits, where a plain -5
                                       // would be an int. The missing write callback below, not
                                       // the document's RW, decides that the register cannot be
                                       // written.
                                       return info_.SetInfo(int64_t{-5}, &t, b, s);
                                   },
                                   {}},
                                  {0x0218,
                                   {},
                                   [this](const void*, size_t*) {
                                       // The value and size are ignored, so each write that
                                       // reaches the callback counts once, whatever it carries.
                                       ++triggers;
                                       return GenTL::GC_ERR_SUCCESS;
                                   }},
                              }) {}

    // Atomic, so a test may change it while another thread reads the port. Its four bytes all
    // differ, which makes a wrong order or width visible: in little-endian order they are 44 33 22
    // 11.
    std::atomic<int32_t> answered{0x11223344};
    std::atomic<uint32_t> field{0};
    // A plain string without a lock, so it must not be changed while another thread may be reading
    // 0x0010.
    std::string name = "TestModule";
    std::atomic<int> triggers{0};

    // Taking the length from the map's own document keeps the URL right when the document is
    // edited.
    std::string Url() const { return GenTL::ModuleDocumentUrl("Test", map_.Document().size()); }

    GenTL::GC_ERROR ReadPort(uint64_t a, void* b, size_t* s) override { return map_.Read(a, b, s); }
    GenTL::GC_ERROR WritePort(uint64_t a, const void* b, size_t* s) override { return map_.Write(a, b, s); }
    GenTL::GC_ERROR GetPortURL(char* url, size_t* s) override {
        return GenTL::AnswerModuleUrl(Url(), url, s, "GenTL::SchemeModule::GetPortURL", __LINE__);
    }
    GenTL::GC_ERROR GetPortInfo(GenTL::PORT_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b, size_t* s) override {
        return BaseModule::GetPortInfo(c, t, b, s);
    }
    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE e, GenTL::EVENT_HANDLE* h) override {
        return BaseModule::RegisterEvent(e, h);
    }
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE e) override { return BaseModule::UnregisterEvent(e); }
    // Answers 1 to match the single document; a null pointer is skipped and the call still
    // succeeds.
    GenTL::GC_ERROR GetNumPortURLs(uint32_t* n) override {
        if (n) *n = 1;
        return 0;
    }
    GenTL::GC_ERROR GetPortURLInfo(uint32_t i, GenTL::URL_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b,
                                   size_t* s) override {
        return BaseModule::GetPortURLInfo(i, c, t, b, s);
    }
    GenTL::GC_ERROR ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::ReadPortStacked(e, n);
    }
    GenTL::GC_ERROR WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::WritePortStacked(e, n);
    }

private:
    GenTL::InfoUtility info_;
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    GenTL::RegisterMap map_;
};

}  // namespace tavric::testing
