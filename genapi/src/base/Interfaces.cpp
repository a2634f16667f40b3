// The out-of-line destructors of the node interfaces and the other polymorphic
// public classes without a function of their own in the library: each is its
// class's key function, so the class's vtable and typeinfo are emitted here,
// once, and exported with the library.

#include <GenApi/EventAdapterGEV.h>
#include <GenApi/NodeCallback.h>
#include <GenApi/Pointer.h>

namespace GenApi_3_3_TAVRIC {

IBase::~IBase() = default;
IValue::~IValue() = default;
INode::~INode() = default;
IInteger::~IInteger() = default;
IFloat::~IFloat() = default;
IBoolean::~IBoolean() = default;
ICommand::~ICommand() = default;
IString::~IString() = default;
IEnumeration::~IEnumeration() = default;
IEnumEntry::~IEnumEntry() = default;
IRegister::~IRegister() = default;
ICategory::~ICategory() = default;
IPort::~IPort() = default;
INodeMap::~INodeMap() = default;
IDestroy::~IDestroy() = default;
CNodeCallback::~CNodeCallback() = default;
CEventAdapter::~CEventAdapter() = default;

}  // namespace GenApi_3_3_TAVRIC
