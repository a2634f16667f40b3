/*
 * Gives the node interfaces one vocabulary of plain enums and containers. The enumerators are
 * unscoped and carry explicit numbers, so they share the namespace and convert silently to int.
 * The node lists hold raw pointers and do not own what they point to.
 */
#pragma once
// Enumerations and list types shared by every node interface.

#include <GCBase/GCString.h>

#include <cstdint>
#include <vector>

namespace GenApi_3_3_TAVRIC {

using GenICam_3_3_TAVRIC::gcstring;
using GenICam_3_3_TAVRIC::gcstring_vector;

// The values are states, not bit flags: WO | RO is 2 | 3 = 3, which is RO again, so a test for
// readability has to accept RO and RW by name.
enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5, _CycleDetectAccesMode = 6 };
// The named levels rise from 0 to 3; the undefined value 99 compares greater than Invisible, so
// test for it before comparing levels.
enum EVisibility { Beginner = 0, Expert = 1, Guru = 2, Invisible = 3, _UndefinedVisibility = 99 };
enum ECachingMode { NoCache = 0, WriteThrough = 1, WriteAround = 2, _UndefinedCachingMode = 3 };
enum ERepresentation {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7
};
// Zero is a real value here, as in ESign below: a zero-initialised variable reads as BigEndian,
// not as undefined.
enum EEndianess { BigEndian = 0, LittleEndian = 1, _UndefinedEndian = 2 };
enum ESign { Signed = 0, Unsigned = 1, _UndefinedSign = 2 };
enum ENameSpace { Custom = 0, Standard = 1, _UndefinedNameSpace = 2 };
enum EDisplayNotation { fnAutomatic = 0, fnFixed = 1, fnScientific = 2, _UndefinedEDisplayNotation = 3 };
// Automatic takes that plain name for the whole namespace; the fn prefix above keeps fnAutomatic
// from clashing with it.
enum ESlope { Increasing = 0, Decreasing = 1, Varying = 2, Automatic = 3, _UndefinedESlope = 4 };
enum EIncMode { noIncrement = 0, fixedIncrement = 1, listIncrement = 2 };

enum EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11
};

// Numbering starts at 1, so a zero-initialised value is neither callback type.
enum ECallbackType { cbPostInsideLock = 1, cbPostOutsideLock = 2 };

enum EContentType_t { ContentType_Auto = 0, ContentType_Xml = 1, ContentType_ZippedXml = 2 };
enum ECacheUsage_t {
    CacheUsage_Automatic = 0,
    CacheUsage_ForceWrite = 1,
    CacheUsage_ForceRead = 2,
    CacheUsage_Ignore = 3
};

// Which references GetChildren/GetParents follow.
enum ELinkType { ctAllDependingNodes = 0, ctAllTerminalNodes = 1, ctReadingChildren = 2 };

// Declarations suffice because the lists below store pointers; this header needs none of the
// interface headers.
class INode;
class IValue;
class IEnumEntry;

using NodeList_t = std::vector<INode*>;
using node_vector = NodeList_t;
using FeatureList_t = std::vector<IValue*>;
using value_vector = FeatureList_t;
using StringList_t = gcstring_vector;
using int64_autovector_t = std::vector<int64_t>;
using double_autovector_t = std::vector<double>;
using CallbackHandleType = intptr_t;

}  // namespace GenApi_3_3_TAVRIC
