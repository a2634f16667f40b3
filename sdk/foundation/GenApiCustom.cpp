/*
 * Reads, writes and executes GenICam nodes by name, turning misuse into exceptions that name the
 * node and the public function. Each helper first passes CheckedNode, then picks its action from
 * the node's principal interface type. Values travel through a boost::any, because the node type
 * is known only at run time while the caller's T is fixed at compile time. Registers have
 * overloads of their own, with a buffer and an in/out length. The templates are defined here, so
 * callers can use just the instantiations at the end.
 */
#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <boost/any.hpp>

#include <string>
#include <type_traits>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {

// Validates an enumeration write: returns when value names an entry (exact case),
// otherwise throws LogicalErrorException listing every entry, one per line.
void _throwLogicExceptionIfNotValidEnumEntry(GenApi::IEnumeration* enumeration, GenICam::gcstring value);

namespace {

using GenApi::EInterfaceType;
using GenICam::gcstring;

constexpr const char* kFile = "GenApiCustom";
constexpr const char* kGetValue = "Pellix::GetNodeValue";
constexpr const char* kGetMin = "Pellix::GetNodeMin";
constexpr const char* kGetMax = "Pellix::GetNodeMax";
constexpr const char* kGetInc = "Pellix::GetNodeInc";
constexpr const char* kSetValue = "Pellix::SetNodeValue";
constexpr const char* kExecute = "Pellix::ExecuteNode";
constexpr const char* kValidate = "Pellix::_throwLogicExceptionIfNotValidEnumEntry";

// A macro rather than a function so that __LINE__ is the line of the failing check. The function
// name is passed in because shared helpers must report the public function that was called.
#define PELLIX_OWN_CHECK(cls, text, function) ThrowOwnCheck(ExceptionClass::cls, (text), kFile, (function), __LINE__)

enum class Access { Read, Write };

std::string NodeText(const gcstring& name, const char* what) { return "Node " + name.str() + " " + what; }

// The node access checks shared by every helper.
GenApi::INode* CheckedNode(GenApi::INodeMap* nodeMap, const gcstring& name, Access access, const char* function) {
    // These two checks come first because the lookup needs both a map and a name.
    if (!nodeMap) PELLIX_OWN_CHECK(InvalidArgument, "Node map is null", function);
    if (name.empty()) PELLIX_OWN_CHECK(InvalidArgument, "Node name invalid", function);
    GenApi::INode* node = nodeMap->GetNode(name);
    // An unknown name is treated as a node that is not implemented, so node is not null once the
    // next check has passed.
    const GenApi::EAccessMode mode = node ? node->GetAccessMode() : GenApi::NI;
    // The checks run from the broadest cause to the narrowest. A node that is not implemented is
    // neither available nor readable, so another order would report a less exact reason.
    if (!GenApi::IsImplemented(mode)) PELLIX_OWN_CHECK(Runtime, NodeText(name, "not implemented"), function);
    if (!GenApi::IsAvailable(mode)) PELLIX_OWN_CHECK(Runtime, NodeText(name, "not available"), function);
    if (access == Access::Read && !GenApi::IsReadable(mode))
        PELLIX_OWN_CHECK(Runtime, NodeText(name, "not readable"), function);
    if (access == Access::Write && !GenApi::IsWritable(mode))
        PELLIX_OWN_CHECK(Runtime, NodeText(name, "not writable"), function);
    return node;
}

// Used for the text of ThrowMismatch, which is called only for the five types listed here; a type
// newly accepted by the value helpers needs a case here, in FittingTypeName and in Fits.
const char* NodeTypeName(EInterfaceType type) {
    switch (type) {
        case GenApi::intfIInteger:
            return "GenApi::IInteger";
        case GenApi::intfIBoolean:
            return "GenApi::IBoolean";
        case GenApi::intfIFloat:
            return "GenApi::IFloat";
        case GenApi::intfIString:
            return "GenApi::IString";
        case GenApi::intfIEnumeration:
            return "GenApi::IEnumeration";
        default:
            return "";
    }
}

const char* FittingTypeName(EInterfaceType type) {
    switch (type) {
        case GenApi::intfIInteger:
            return "int64_t";
        case GenApi::intfIBoolean:
            return "bool";
        case GenApi::intfIFloat:
            return "double";
        case GenApi::intfIString:
        case GenApi::intfIEnumeration:
            return "GenICam::gcstring";
        default:
            return "";
    }
}

// Does T fit the node type of a value helper?
template <class T>
bool Fits(EInterfaceType type) {
    // The match is exact, with no numeric conversion: double does not fit an integer node, nor
    // int64_t a float node. Strings and enumerations both use gcstring.
    switch (type) {
        case GenApi::intfIInteger:
            return std::is_same_v<T, int64_t>;
        case GenApi::intfIBoolean:
            return std::is_same_v<T, bool>;
        case GenApi::intfIFloat:
            return std::is_same_v<T, double>;
        case GenApi::intfIString:
        case GenApi::intfIEnumeration:
            return std::is_same_v<T, gcstring>;
        default:
            return false;
    }
}

// Example: GetNodeValue<double> on an integer node Width gives "Node Width of type
// GenApi::IInteger must return type int64_t", with the class name in front and the file and
// function behind.
[[noreturn]] void ThrowMismatch(const gcstring& name, EInterfaceType type, const char* verb, const char* function) {
    PELLIX_OWN_CHECK(
        InvalidArgument,
        "Node " + name.str() + " of type " + NodeTypeName(type) + " must " + verb + " type " + FittingTypeName(type),
        function);
}

enum class Limit { Min, Max, Inc };

// Shared by GetNodeMin, GetNodeMax and GetNodeInc. Both node types must compile for every T, hence
// the box: an integer node fills it with int64_t and a float node with double. T is not checked
// against the node type beforehand, so asking for double on an integer node ends in
// boost::bad_any_cast from the last line, not in a GenICam exception.
template <class T>
T GetLimit(GenApi::INodeMap* nodeMap, const gcstring& name, Limit limit, const char* function) {
    GenApi::INode* node = CheckedNode(nodeMap, name, Access::Read, function);
    boost::any boxed;
    switch (node->GetPrincipalInterfaceType()) {
        case GenApi::intfIInteger: {
            GenApi::CIntegerPtr integer(node);
            boxed = limit == Limit::Min   ? integer->GetMin()
                    : limit == Limit::Max ? integer->GetMax()
                                          : integer->GetInc();
            break;
        }
        case GenApi::intfIFloat: {
            GenApi::CFloatPtr real(node);
            // A float node may have no increment, so this is asked before GetInc is called.
            // Integer nodes are not asked.
            if (limit == Limit::Inc && !real->HasInc())
                PELLIX_OWN_CHECK(LogicalError, NodeText(name, "unsupported increment"), function);
            boxed = limit == Limit::Min ? real->GetMin() : limit == Limit::Max ? real->GetMax() : real->GetInc();
            break;
        }
        default:
            PELLIX_OWN_CHECK(LogicalError, NodeText(name, "unsupported node type"), function);
    }
    return boost::any_cast<T>(boxed);
}

// The register checks shared by the read and the write; returns the register.
GenApi::IRegister* CheckedRegister(GenApi::INodeMap* nodeMap, const gcstring& name, Access access, const char* function,
                                   const char* typeText) {
    GenApi::INode* node = CheckedNode(nodeMap, name, access, function);
    if (node->GetPrincipalInterfaceType() != GenApi::intfIRegister)
        PELLIX_OWN_CHECK(InvalidArgument, typeText, function);
    GenApi::CRegisterPtr reg(node);
    // The smart pointer only casts and does not own the node, so the raw pointer stays valid after
    // it is gone, for as long as the node map lives.
    return reg.operator->();
}

// Rejects zero and negative lengths; registerLength serves only the message. The upper bound is
// left to the callers, because a read shortens a length that is too large while a write refuses
// it.
void CheckLength(const gcstring& name, int64_t length, int64_t registerLength, const char* function) {
    if (length == 0)
        PELLIX_OWN_CHECK(InvalidArgument,
                         "Buffer length cannot be zero. " + name.str() + " length = " + std::to_string(registerLength),
                         function);
    if (length < 0)
        PELLIX_OWN_CHECK(
            InvalidArgument,
            "Buffer length cannot be negative. " + name.str() + " length = " + std::to_string(registerLength),
            function);
}

}  // namespace

void _throwLogicExceptionIfNotValidEnumEntry(GenApi::IEnumeration* enumeration, gcstring value) {
    GenApi::node_vector entries;
    enumeration->GetEntries(entries);
    std::string list;
    for (GenApi::INode* node : entries) {
        GenApi::CEnumEntryPtr entry(node);
        const gcstring symbolic = entry->GetSymbolic();
        // Leaves at the first match, so the list built below is complete only when no entry
        // matched, which is the one case that uses it.
        if (symbolic == value) return;
        list += symbolic.str() + "\n";
    }
    PELLIX_OWN_CHECK(LogicalError,
                     "'" + value.str() + "' is invalid EnumEntry. " + enumeration->GetNode()->GetName().str() +
                         " valid EnumEntries are:\n" + list,
                     kValidate);
}

template <class T>
T GetNodeValue(GenApi::INodeMap* nodeMap, const gcstring& name) {
    GenApi::INode* node = CheckedNode(nodeMap, name, Access::Read, kGetValue);
    GenApi::CValuePtr value(node);
    // Read for every node type, but used as the result only for booleans, strings and
    // enumerations. Both flags are false: no verification, and a cached value may be returned.
    const gcstring text = value->ToString(false, false);
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    boost::any boxed;
    switch (type) {
        case GenApi::intfIBoolean:
            // Checked before boxing so that a wrong T gives an InvalidArgumentException naming the
            // fitting type rather than a bad cast at the end.
            if (!Fits<T>(type)) ThrowMismatch(name, type, "return", kGetValue);
            // GenApi writes a boolean as "1" or "0", so comparing with "1" yields the value.
            boxed = text == "1";
            break;
        case GenApi::intfIInteger:
            if (!Fits<T>(type)) ThrowMismatch(name, type, "return", kGetValue);
            boxed = GenApi::CIntegerPtr(node)->GetValue(false, false);
            break;
        case GenApi::intfIFloat:
            if (!Fits<T>(type)) ThrowMismatch(name, type, "return", kGetValue);
            boxed = GenApi::CFloatPtr(node)->GetValue(false, false);
            break;
        case GenApi::intfIString:
            if (!Fits<T>(type)) ThrowMismatch(name, type, "return", kGetValue);
            boxed = text;
            break;
        case GenApi::intfIEnumeration:
            // int64_t is let through and fails unboxing, as the text is no number.
            if (std::is_same_v<T, bool> || std::is_same_v<T, double>) ThrowMismatch(name, type, "return", kGetValue);
            boxed = text;
            break;
        default:
            // Registers end here too; they are read by the overload that takes a buffer.
            PELLIX_OWN_CHECK(LogicalError, NodeText(name, "unsupported node type"), kGetValue);
    }
    // Unboxing needs exactly the boxed type. The Fits checks ensure that, except for int64_t on an
    // enumeration, where boost::bad_any_cast leaves the function.
    return boost::any_cast<T>(boxed);
}

template <class T>
T GetNodeMin(GenApi::INodeMap* nodeMap, const gcstring& name) {
    return GetLimit<T>(nodeMap, name, Limit::Min, kGetMin);
}
template <class T>
T GetNodeMax(GenApi::INodeMap* nodeMap, const gcstring& name) {
    return GetLimit<T>(nodeMap, name, Limit::Max, kGetMax);
}
template <class T>
T GetNodeInc(GenApi::INodeMap* nodeMap, const gcstring& name) {
    return GetLimit<T>(nodeMap, name, Limit::Inc, kGetInc);
}

// Works in two passes over the node type. The first rejects an unsupported node or a wrong T
// before anything is written; the second can then unbox without failing.
template <class T>
void SetNodeValue(GenApi::INodeMap* nodeMap, const gcstring& name, const T& value) {
    GenApi::INode* node = CheckedNode(nodeMap, name, Access::Write, kSetValue);
    // Every case of the second switch is compiled for every T, for example the bool case for a
    // gcstring. Passing the value directly would not compile; the box moves the type match to run
    // time.
    const boost::any boxed = value;
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    switch (type) {
        case GenApi::intfIBoolean:
        case GenApi::intfIInteger:
        case GenApi::intfIFloat:
        case GenApi::intfIString:
        case GenApi::intfIEnumeration:
            if (!Fits<T>(type)) ThrowMismatch(name, type, "set", kSetValue);
            break;
        default:
            PELLIX_OWN_CHECK(LogicalError, NodeText(name, "unsupported node type"), kSetValue);
    }
    switch (type) {
        case GenApi::intfIBoolean:
            // The true here and in the cases below asks GenApi to verify the write, so a value out
            // of range is refused with GenApi's own exception.
            GenApi::CBooleanPtr(node)->SetValue(boost::any_cast<bool>(boxed), true);
            break;
        case GenApi::intfIInteger:
            GenApi::CIntegerPtr(node)->SetValue(boost::any_cast<int64_t>(boxed), true);
            break;
        case GenApi::intfIFloat:
            GenApi::CFloatPtr(node)->SetValue(boost::any_cast<double>(boxed), true);
            break;
        case GenApi::intfIString:
            GenApi::CStringPtr(node)->SetValue(boost::any_cast<gcstring>(boxed), true);
            break;
        case GenApi::intfIEnumeration: {
            const gcstring text = boost::any_cast<gcstring>(boxed);
            GenApi::CEnumerationPtr enumeration(node);
            // Comes before the write so that an unknown name is answered with the list of valid
            // entries.
            _throwLogicExceptionIfNotValidEnumEntry(enumeration.operator->(), text);
            GenApi::CValuePtr(node)->FromString(text, true);
            break;
        }
        // Not reached, as the first switch has thrown for such types.
        default:
            break;
    }
}

// Reads a register. With a null buffer it only reports the register length, so callers can ask for
// the size, allocate and call again. Otherwise length is the buffer size on entry and the number
// of bytes read on return.
void GetNodeValue(GenApi::INodeMap* nodeMap, const gcstring& name, uint8_t* buffer, int64_t& length) {
    GenApi::IRegister* reg = CheckedRegister(nodeMap, name, Access::Read, kGetValue,
                                             "Unsupported node type: this overload is for GenApi::intfIRegister");
    const int64_t registerLength = reg->GetLength();
    if (!buffer) {
        length = registerLength;
        return;
    }
    CheckLength(name, length, registerLength, kGetValue);
    // With a 64-byte register, a length of 100 becomes 64, and a length of 16 stays and reads the
    // first 16 bytes.
    if (length > registerLength) length = registerLength;
    reg->Get(buffer, length, false, false);
}

// Writes a register. A null buffer again only reports the length, but the node must be writable
// even for that.
void SetNodeValue(GenApi::INodeMap* nodeMap, const gcstring& name, const uint8_t* buffer, int64_t& length) {
    GenApi::IRegister* reg = CheckedRegister(nodeMap, name, Access::Write, kSetValue,
                                             "Unsupported node type this overload is for GenApi::intfIRegister");
    const int64_t registerLength = reg->GetLength();
    if (!buffer) {
        length = registerLength;
        return;
    }
    CheckLength(name, length, registerLength, kSetValue);
    // Throws instead of shortening as the read does, since a cut would silently drop the caller's
    // data. A shorter buffer is passed on with its own length.
    if (length > registerLength)
        PELLIX_OWN_CHECK(InvalidArgument,
                         "Buffer length is greater than the length of the destination node, " + name.str() + "; " +
                             std::to_string(length) + " > " + std::to_string(registerLength),
                         kSetValue);
    reg->Set(buffer, length, true);
}

// A command counts as a write, so the node must be writable at the time of the call. The function
// returns once Execute does and does not ask whether the command is done.
void ExecuteNode(GenApi::INodeMap* nodeMap, const gcstring& name) {
    GenApi::INode* node = CheckedNode(nodeMap, name, Access::Write, kExecute);
    if (node->GetPrincipalInterfaceType() != GenApi::intfICommand)
        PELLIX_OWN_CHECK(LogicalError, NodeText(name, "unsupported node type"), kExecute);
    GenApi::CCommandPtr(node)->Execute(true);
}

// A type missing from this list fails at link time, not at compile time. The limits exist only for
// int64_t and double, the two types GetLimit can box.
template PELLIX_API bool GetNodeValue<bool>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API int64_t GetNodeValue<int64_t>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API double GetNodeValue<double>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API gcstring GetNodeValue<gcstring>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API int64_t GetNodeMin<int64_t>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API double GetNodeMin<double>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API int64_t GetNodeMax<int64_t>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API double GetNodeMax<double>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API int64_t GetNodeInc<int64_t>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API double GetNodeInc<double>(GenApi::INodeMap*, const gcstring&);
template PELLIX_API void SetNodeValue<bool>(GenApi::INodeMap*, const gcstring&, const bool&);
template PELLIX_API void SetNodeValue<int64_t>(GenApi::INodeMap*, const gcstring&, const int64_t&);
template PELLIX_API void SetNodeValue<double>(GenApi::INodeMap*, const gcstring&, const double&);
template PELLIX_API void SetNodeValue<gcstring>(GenApi::INodeMap*, const gcstring&, const gcstring&);

}  // namespace Pellix
