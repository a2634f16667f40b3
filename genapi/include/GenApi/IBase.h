/*
 * Reduces a node's access mode to yes-or-no answers. The pointer forms query the node once and
 * hand the mode to the overloads taking a mode.
 */
#pragma once
#include <GenApi/Types.h>

namespace GenApi_3_3_TAVRIC {

// Root of every node interface: the access mode.
class GENAPI_API IBase {
public:
    virtual EAccessMode GetAccessMode() const = 0;

protected:
    // Protected, so outside code cannot delete a node through an IBase pointer.
    virtual ~IBase();
};

inline bool IsImplemented(EAccessMode m) { return m != NI; }
inline bool IsAvailable(EAccessMode m) { return m != NI && m != NA; }
inline bool IsReadable(EAccessMode m) { return m == RO || m == RW; }
inline bool IsWritable(EAccessMode m) { return m == WO || m == RW; }
// Null answers false, so a failed node lookup can be tested directly.
inline bool IsImplemented(const IBase* p) { return p && IsImplemented(p->GetAccessMode()); }
inline bool IsAvailable(const IBase* p) { return p && IsAvailable(p->GetAccessMode()); }
inline bool IsReadable(const IBase* p) { return p && IsReadable(p->GetAccessMode()); }
inline bool IsWritable(const IBase* p) { return p && IsWritable(p->GetAccessMode()); }

}  // namespace GenApi_3_3_TAVRIC
