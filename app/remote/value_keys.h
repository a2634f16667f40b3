#pragma once
// The keys of the measurement service's Get and Set: one row per item of the
// camera ("device"), the beam analysis ("profile") and the image view
// ("image"), with its value type, the bounds Get reports, the range Set
// accepts, its step text and how it is read and written.
//
// Threads: rows are constant data; read and write run on the caller's thread
// (a gRPC handler), except the image rows, whose item property the caller
// reads and writes on the GUI thread.

#include <grpcpp/support/status.h>

#include <QString>

#include <span>
#include <string>
#include <variant>

class BackendAccess;

namespace grpc {
class ServerContextBase;
}  // namespace grpc

namespace mirstad_sdk {
class BeamImageProfiler;
class TavricCamera;
}  // namespace mirstad_sdk

namespace value_keys {

enum class Member { Bool, Int, Float, String };
using Scalar = std::variant<bool, int, double, std::string>;

// Bounds: none, fixed numbers (integer or real), or the camera's own current
// limits of exposure, gain or frame rate (real).
struct Limits {
    enum class Kind { None, Int, Float, Exposure, Gain, FrameRate };
    Kind kind = Kind::None;
    double low = 0;
    double high = 0;
};

// What a row reads and writes.
struct Targets {
    mirstad_sdk::TavricCamera& camera;
    mirstad_sdk::BeamImageProfiler& profiler;
    BackendAccess& backend;
    grpc::ServerContextBase* context;  // a long write ends when the call is cancelled
};

struct KeyRow {
    const char* group;
    const char* item;
    Member member;
    Limits get;  // reported by Get
    Limits set;  // accepted by Set
    const char* unit;
    const char* itemProperty;  // image rows: the view's property
    Scalar (*read)(Targets&);  // other rows
    grpc::Status (*write)(Targets&, const Scalar&);
};

// Every row, in the table's order.
std::span<const KeyRow> Rows();
// The row of group.item; null when there is none.
const KeyRow* Find(const QString& group, const QString& item);
// The row's key text, "group.item".
std::string KeyText(const KeyRow& row);
// Lower and upper bound of limits that are not None.
void Resolve(const Limits& limits, mirstad_sdk::TavricCamera& camera, double* low, double* high);
// "int", "float", "bool" or "string".
const char* MemberWord(Member member);
// After a write that succeeded: the row's value read back from the camera,
// and FAILED_PRECONDITION saying what it holds when that is not what was
// written (a value the camera refused, cut or clamped; reals within half the
// row's step). OK for rows the camera does not hold.
grpc::Status CheckTaken(const KeyRow& row, Targets& targets, const Scalar& written);

}  // namespace value_keys
