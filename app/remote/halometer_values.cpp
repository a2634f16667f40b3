// Get and Set of the measurement service over the key table (value_keys).
// The image view is a GUI object: finding it and reading or writing its
// properties run on the GUI thread, waited for at most kGuiCallLimit and only
// while the call lives, so a GUI thread that waits for the handlers (a server
// stop) never waits for one of them.
#include <grpcpp/server_context.h>

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/backend_access.h"
#include "app/remote/echoed_text.h"
#include "app/remote/halometer_impl.h"
#include "app/remote/stored_text.h"
#include "app/remote/value_keys.h"

namespace {

namespace v4 = mirstad::v4;
using value_keys::KeyRow;
using value_keys::Limits;
using value_keys::Member;
using value_keys::Scalar;

constexpr std::chrono::milliseconds kGuiCallLimit{2000};
// Cancellation does not signal the condition variable, so the waiting handler wakes at this
// interval to look for it.
constexpr std::chrono::milliseconds kGuiCallStep{50};
constexpr const char* kImagingItem = "imaging";

grpc::Status NotFound(const std::string& message) { return grpc::Status(grpc::StatusCode::NOT_FOUND, message); }
grpc::Status InvalidArgument(const std::string& message) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message);
}
const grpc::Status kNoDevice(grpc::StatusCode::FAILED_PRECONDITION, "device is not connected");
const grpc::Status kNoImaging(grpc::StatusCode::INTERNAL, "unable to find qml engine");
const grpc::Status kInternal(grpc::StatusCode::INTERNAL, "internal error");

// A variant holds one alternative at a time, so at most one of these lines acts. Reals are kept as
// double but sent as float.
void SetValue(v4::Value* out, const Scalar& value) {
    if (const bool* b = std::get_if<bool>(&value)) out->set_bool_value(*b);
    if (const int* i = std::get_if<int>(&value)) out->set_int_value(*i);
    if (const double* d = std::get_if<double>(&value)) out->set_float_value(static_cast<float>(*d));
    if (const std::string* s = std::get_if<std::string>(&value)) out->set_string_value(*s);
}

// Bounds are held as double whatever the row's type; a double holds every 32-bit integer exactly.
// Callers leave out rows of kind None, which would otherwise be written as a float here.
void SetBound(v4::Value* out, Limits::Kind kind, double bound) {
    if (kind == Limits::Kind::Int) {
        out->set_int_value(static_cast<int>(bound));
    } else {
        out->set_float_value(static_cast<float>(bound));
    }
}

// The request's value when its member is the row's.
std::optional<Scalar> TypedValue(const v4::Value& value, Member member) {
    // Nothing is converted: an integer 1 sent to a Float row gives nullopt, as does a value with
    // no member set, and Set then answers with the type the key wants.
    switch (member) {
        case Member::Bool:
            if (value.kind_case() == v4::Value::kBoolValue) return Scalar(value.bool_value());
            break;
        case Member::Int:
            if (value.kind_case() == v4::Value::kIntValue) return Scalar(value.int_value());
            break;
        case Member::Float:
            if (value.kind_case() == v4::Value::kFloatValue) return Scalar(double(value.float_value()));
            break;
        case Member::String:
            if (value.kind_case() == v4::Value::kStringValue) return Scalar(value.string_value());
            break;
    }
    return std::nullopt;
}

// Integers compare as unsigned after the lower bound is taken off, so no
// negative value slips through; reals must be finite and within the bounds.
grpc::Status CheckRange(const KeyRow& row, const Scalar& value, mirstad_sdk::TavricCamera& camera) {
    // Rows without limits leave here, and only a real is still checked, for being finite. Below,
    // std::get throws if the limits' kind does not agree with the value's type, so the two must
    // match in the key table.
    if (row.set.kind == Limits::Kind::None) {
        if (row.member == Member::Float && !std::isfinite(std::get<double>(value))) {
            return InvalidArgument("the value should be a finite number");
        }
        return grpc::Status::OK;
    }
    double low = 0, high = 0;
    // Resolve is given the camera, so the bounds are worked out afresh at each check.
    value_keys::Resolve(row.set, camera, &low, &high);
    if (row.set.kind == Limits::Kind::Int) {
        const int lo = static_cast<int>(low), hi = static_cast<int>(high);
        // With 10 to 100 allowed, the largest offset is 90: a value of 100 gives 90 and passes,
        // while 9 wraps round to 4294967295 and is refused. This needs lo to be no greater than
        // hi, and their difference to fit an int.
        const std::uint32_t offset = static_cast<std::uint32_t>(std::get<int>(value)) - static_cast<std::uint32_t>(lo);
        if (offset <= static_cast<std::uint32_t>(hi - lo)) return grpc::Status::OK;
        return InvalidArgument("the value should be within " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    const double v = std::get<double>(value);
    if (std::isfinite(v) && low <= v && v <= high) return grpc::Status::OK;
    return InvalidArgument(QString::asprintf("the value should be within %f to %f", low, high).toStdString());
}

}  // namespace

bool HalometerImpl::CallOnGuiThread(grpc::ServerContextBase* context, const std::function<void()>& call) {
    // On the object's own thread a queued call could not run while this one waits for it, so it is
    // made directly.
    if (QThread::currentThread() == thread()) {
        call();
        return true;
    }
    struct Handover {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;       // guarded by mutex
        bool abandoned = false;  // guarded by mutex
    };
    // Shared between the handler and the queued call, because the event may be delivered after the
    // handler has given up and returned.
    auto handover = std::make_shared<Handover>();
    // The call runs under the hand-over's lock, so the handler either sees it
    // finished or marks it abandoned before it starts: never while it runs.
    QMetaObject::invokeMethod(
        this,
        [handover, &call] {
            std::lock_guard<std::mutex> lock(handover->mutex);
            // `call` is held by reference and is gone once the handler has returned, so this test
            // must come before any use of it.
            if (handover->abandoned) return;
            call();
            handover->done = true;
            handover->done_cv.notify_one();
        },
        Qt::QueuedConnection);
    // The limit covers the wait for the call to begin. Once running, the call holds the mutex, and
    // the handler cannot return before it ends, even past this time.
    const auto until = std::chrono::steady_clock::now() + kGuiCallLimit;
    // If the GUI thread was quicker, done is already set here and the loop is skipped, so a
    // notification sent before the wait is not missed.
    std::unique_lock<std::mutex> lock(handover->mutex);
    while (!handover->done) {
        if (std::chrono::steady_clock::now() >= until || (context != nullptr && context->IsCancelled())) {
            handover->abandoned = true;
            return false;
        }
        handover->done_cv.wait_for(lock, kGuiCallStep);
    }
    return true;
}

grpc::Status HalometerImpl::Get(grpc::ServerContextBase* context, const v4::GetRequest* request,
                                v4::GetResponse* response) {
    const QString key = QString::fromStdString(request->key());
    qDebug() << "gRPC from"
             << "Get(" << key << ")";
    // Empty parts count: "device." has two parts and fails later in the key lookup, while
    // "device..x" has three and is an invalid key at once.
    const QStringList parts = key.split('.', Qt::KeepEmptyParts);
    if (parts.size() != 2) return NotFound("invalid key");
    const QString& group = parts[0];
    const std::string not_valid = "key " + remote_text::EchoedText(request->key()) + " is not valid";
    // Only the device group depends on the connection; profile and image keys go on without it.
    if (group == "device" && !camera->connected) return kNoDevice;

    if (group == "image") {
        // A missing row is reported only after the view has been looked for, so an absent view
        // takes precedence over an unknown key.
        const KeyRow* row = value_keys::Find(group, parts[1]);
        bool found = false;
        QVariant item_value;
        // Capturing locals by reference is sound because CallOnGuiThread returns either after the
        // lambda has finished or with the lambda barred from running. The property is copied into
        // a QVariant, so the handler itself does not touch the GUI object.
        const bool ran = CallOnGuiThread(context, [&] {
            QObject* item = backend->FindQmlObject(kImagingItem);
            found = item != nullptr;
            if (found && row != nullptr) item_value = item->property(row->itemProperty);
        });
        // Tested first, as found means nothing when the lambda did not run.
        if (!ran) return kInternal;
        if (!found) return kNoImaging;
        if (row == nullptr) return NotFound(not_valid);
        response->set_key(value_keys::KeyText(*row));
        // Image rows are read as a bool or an integer, with no other type provided for; a property
        // the item lacks gives an invalid QVariant, which reads as false or 0.
        SetValue(response->mutable_value(),
                 row->member == Member::Bool ? Scalar(item_value.toBool()) : Scalar(item_value.toInt()));
        if (row->get.kind != Limits::Kind::None) {
            // The row's bounds are used as they stand, without Resolve, so an image row needs
            // plain numbers here.
            SetBound(response->mutable_min(), row->get.kind, row->get.low);
            SetBound(response->mutable_max(), row->get.kind, row->get.high);
        }
        return grpc::Status::OK;
    }

    const KeyRow* row = group == "device" || group == "profile" ? value_keys::Find(group, parts[1]) : nullptr;
    if (row == nullptr) return NotFound(not_valid);
    value_keys::Targets targets{*camera, *profiler, *backend, context};
    response->set_key(value_keys::KeyText(*row));
    SetValue(response->mutable_value(), row->read(targets));
    // The limits reported to a client are the row's get limits; CheckRange uses its set limits,
    // which are kept separately.
    if (row->get.kind != Limits::Kind::None) {
        double low = 0, high = 0;
        value_keys::Resolve(row->get, *camera, &low, &high);
        SetBound(response->mutable_min(), row->get.kind, low);
        SetBound(response->mutable_max(), row->get.kind, high);
    }
    if (row->unit != nullptr) response->set_unit(row->unit);
    return grpc::Status::OK;
}

// The checks run from the general to the particular: key shape, connection, image view, key, type,
// range, text. The first to fail decides the status, and nothing is written until all have passed.
grpc::Status HalometerImpl::Set(grpc::ServerContextBase* context, const v4::SetRequest* request,
                                google::protobuf::Empty*) {
    const QString key = QString::fromStdString(request->key());
    const QStringList parts = key.split('.', Qt::KeepEmptyParts);
    if (parts.size() < 2) return NotFound("invalid key");
    const QString& group = parts[0];
    const std::string not_valid = "key " + remote_text::EchoedText(request->key()) + " is not valid";
    if (group == "device" && !camera->connected) return kNoDevice;
    if (group == "image") {
        bool found = false;
        // Only the presence of the view is noted. The pointer is not kept, since the item could be
        // gone by the time of the write, which therefore looks it up again.
        if (!CallOnGuiThread(context, [&] { found = backend->FindQmlObject(kImagingItem) != nullptr; })) {
            return kInternal;
        }
        if (!found) return kNoImaging;
    }
    const bool known_group = group == "device" || group == "profile" || group == "image";
    const KeyRow* row = known_group ? value_keys::Find(group, parts[1]) : nullptr;
    if (row == nullptr) return NotFound(not_valid);

    const std::optional<Scalar> value = TypedValue(request->value(), row->member);
    if (!value) {
        return InvalidArgument("the type of " + value_keys::KeyText(*row) + " should be " +
                               value_keys::MemberWord(row->member));
    }
    if (grpc::Status range = CheckRange(*row, *value, *camera); !range.ok()) return range;
    // A pointer into the optional's own variant, null unless the value is a string, so other types
    // skip the text check.
    if (const std::string* text = std::get_if<std::string>(&*value)) {
        const std::string refusal = remote_text::StoredTextRefusal(value_keys::KeyText(*row), *text);
        if (!refusal.empty()) return InvalidArgument(refusal);
    }

    // Rows with an item property are finished here and do not reach row->write.
    if (row->itemProperty != nullptr) {
        bool found = false;
        // TypedValue has already matched the value to the row's member, so these gets cannot throw
        // as long as such a row is Bool or Int.
        const QVariant written =
            row->member == Member::Bool ? QVariant(std::get<bool>(*value)) : QVariant(std::get<int>(*value));
        const bool ran = CallOnGuiThread(context, [&] {
            QObject* item = backend->FindQmlObject(kImagingItem);
            found = item != nullptr;
            if (found) item->setProperty(row->itemProperty, written);
        });
        if (!ran) return kInternal;
        return found ? grpc::Status::OK : kNoImaging;
    }
    value_keys::Targets targets{*camera, *profiler, *backend, context};
    if (grpc::Status written = row->write(targets, *value); !written.ok()) return written;
    // A write that reports success does not settle the answer: CheckTaken gets the same row and
    // value, and its status is what the client receives.
    return value_keys::CheckTaken(*row, targets, *value);
}
