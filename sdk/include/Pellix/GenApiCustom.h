#pragma once
// Reading and writing one GenApi feature by name on any node map.
//
// Every helper first checks, in this order: the node map is not null
// ("Node map is null"), the name is not empty ("Node name invalid"; both
// InvalidArgumentException), the node exists and is implemented ("Node <name> not
// implemented"), is available ("... not available"), and is readable for getters
// or writable for setters and ExecuteNode ("... not readable" / "... not
// writable"; RuntimeException). Then it dispatches on the node's principal
// interface type; a type no helper serves gives LogicalErrorException
// "Node <name> unsupported node type", a value type that does not fit the node
// InvalidArgumentException "Node <name> of type GenApi::I<Type> must return (set)
// type <fitting type>". Messages have the form
// "<Class>: <text> (GenApiCustom, Pellix::<function>)". A value type pairing no
// check foresees (int64_t on an enumeration, a double limit of an integer) fails
// unboxing with boost::bad_any_cast. GenApi's own exceptions pass through.
//
// Instances: GetNodeValue and SetNodeValue for bool, int64_t, double and
// GenICam::gcstring (enumerations by entry name); GetNodeMin, GetNodeMax and
// GetNodeInc for int64_t and double.
// Threads: no state, no lock; calls on one node map rely on its own safety.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/INodeMap.h>

#include <cstdint>

namespace Pellix {

template <class T>
PELLIX_API T GetNodeValue(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name);
template <class T>
PELLIX_API T GetNodeMin(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name);
template <class T>
PELLIX_API T GetNodeMax(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name);
template <class T>
PELLIX_API T GetNodeInc(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name);
template <class T>
PELLIX_API void SetNodeValue(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name, const T& value);

extern template PELLIX_API bool GetNodeValue<bool>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API int64_t GetNodeValue<int64_t>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API double GetNodeValue<double>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API GenICam::gcstring GetNodeValue<GenICam::gcstring>(GenApi::INodeMap*,
                                                                             const GenICam::gcstring&);
extern template PELLIX_API int64_t GetNodeMin<int64_t>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API double GetNodeMin<double>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API int64_t GetNodeMax<int64_t>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API double GetNodeMax<double>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API int64_t GetNodeInc<int64_t>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API double GetNodeInc<double>(GenApi::INodeMap*, const GenICam::gcstring&);
extern template PELLIX_API void SetNodeValue<bool>(GenApi::INodeMap*, const GenICam::gcstring&, const bool&);
extern template PELLIX_API void SetNodeValue<int64_t>(GenApi::INodeMap*, const GenICam::gcstring&, const int64_t&);
extern template PELLIX_API void SetNodeValue<double>(GenApi::INodeMap*, const GenICam::gcstring&, const double&);
extern template PELLIX_API void SetNodeValue<GenICam::gcstring>(GenApi::INodeMap*, const GenICam::gcstring&,
                                                                const GenICam::gcstring&);

// Register nodes. length is in and out: a null buffer asks for the register's
// length; a read longer than the register is cut to it (and length says so); a
// write longer than the register, a zero length and a negative length are refused
// with InvalidArgumentException before the register is touched.
PELLIX_API void GetNodeValue(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name, uint8_t* buffer,
                             int64_t& length);
PELLIX_API void SetNodeValue(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name, const uint8_t* buffer,
                             int64_t& length);

// Executes a writable Command node (does not wait for it to complete).
PELLIX_API void ExecuteNode(GenApi::INodeMap* nodeMap, const GenICam::gcstring& name);

}  // namespace Pellix
