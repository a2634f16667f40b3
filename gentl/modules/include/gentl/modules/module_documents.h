#pragma once
// The GenApi register descriptions the system, interface and data-stream modules serve at
// 0xF0F00000: constant ASCII texts without line breaks or a terminating zero,
// generated from the tables of gentl/modules/documents/make_documents.py. Their
// lengths are the ones the modules' port URLs announce.

#include <string_view>

namespace GenTL {

extern const std::string_view kSystemDocument;     // 44959 bytes, port TLPort
extern const std::string_view kInterfaceDocument;  // 31445 bytes, port InterfacePort
extern const std::string_view kStreamDocument;     // 49169 bytes, port StreamPort

}  // namespace GenTL
