/*
 * Serves beam measurements to remote clients, on request and as a stream. Each finished profiling
 * posts a notice to this object's thread, where one item is built from the model's latest values
 * and broadcast to the subscribers; a new stream gets its first item from the same builder. Unary
 * calls arrive as raw bytes, wait in a lane of the queue and are then run by a worker through the
 * overload that takes parsed messages. Init must come first, since the stored pointers are used
 * without a check.
 */
#include "app/remote/halometer_impl.h"

#include <QMetaObject>
#include <QMetaType>

#include <optional>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/backend_access.h"
#include "app/remote/queued_call.h"
#include "app/remote/remote_timestamp.h"
#include "app/store/beam_data_model.h"

namespace {

// Metrics measured in pixels: the lengths (indices 1 to 13 and 27 to 30) take
// the pixel size, the two areas (19 and 24, in pixels²) its square.
constexpr std::uint32_t kLengthScaled = 0x79083FFE;
constexpr int kIrradiationAreaIndex = 19;
constexpr int kCrossSectionalAreaIndex = 24;
constexpr int kEllipseIndex = 14;
// 180 divided by pi.
constexpr double kDegreesPerRadian = 57.29577951308232;

// Bits 19 and 24 are set in the mask too, so areas pass this test and IsArea then squares their
// factor. Bit 14, the ellipse angle, is clear. The bound keeps the shift within the mask's 32
// bits.
bool IsLengthScaled(int index) { return index < 31 && ((kLengthScaled >> index) & 1u) != 0; }
bool IsArea(int index) { return index == kIrradiationAreaIndex || index == kCrossSectionalAreaIndex; }

}  // namespace

HalometerImpl::HalometerImpl(QObject* parent) : QObject(parent) {}

HalometerImpl::~HalometerImpl() = default;

void HalometerImpl::Init(BackendAccess* backend_, std::shared_ptr<mirstad_sdk::TavricCamera> camera_,
                         std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler_) {
    backend = backend_;
    camera = std::move(camera_);
    profiler = std::move(profiler_);
    qRegisterMetaType<std::shared_ptr<mirstad_sdk::MetaImage>>("std::shared_ptr<mirstad_sdk::MetaImage>");
    // Only the news is queued to this object's thread, not the result: a queued
    // signal copies its arguments, and every result queued so would keep its
    // frame (megabytes) for as long as that thread is behind.
    connect(
        profiler.get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, this,
        [this] { QMetaObject::invokeMethod(this, &HalometerImpl::OnProfilingCompleted, Qt::QueuedConnection); },
        Qt::DirectConnection);
}

// Time and numbers come from a single ReadLatestValues call, not from separate reads between which
// a new result could arrive. Whatever the list held before is replaced.
void HalometerImpl::BuildBeamProfiles(std::int64_t* time,
                                      google::protobuf::RepeatedPtrField<mirstad::v4::BeamProfile>* profiles) {
    const mirstad_sdk::BeamDataModel::LatestValues latest = profiler->model()->ReadLatestValues();
    *time = latest.time;
    // Both switches are read once ahead of the loop, so a change midway cannot leave one item
    // partly in pixels and partly in physical units.
    const bool real = backend->realMetric();
    const bool degrees = backend->ellipseMetricToDegree();
    const int n = static_cast<int>(latest.values.size());
    profiles->Clear();
    profiles->Reserve(n);
    for (int i = 0; i < n; ++i) {
        double factor = 1.0;
        if (real && IsLengthScaled(i)) {
            // With a pixel size of 2 and a scale of 1.5, a length is multiplied by 3 and an area
            // by 9.
            factor = camera->GetNodeValue<double>("PhysicalPixelSize") * backend->pixelScale();
            if (IsArea(i)) factor *= factor;
        } else if (degrees && i == kEllipseIndex) {
            factor = kDegreesPerRadian;
        }
        mirstad::v4::BeamProfile* p = profiles->Add();
        p->set_index(i);
        // One factor serves all three numbers, because the conversion is a plain multiplication
        // without an offset, which scales a mean and a standard deviation alike.
        p->set_value(latest.values[i] * factor);
        p->set_mean(latest.means[i] * factor);
        p->set_stdev(latest.stdevs[i] * factor);
    }
}

// Called on the GUI thread for a broadcast and through Serve for a stream's own item.
mirstad::v4::BeamProfileStream HalometerImpl::BuildItem() {
    mirstad::v4::BeamProfileStream item;
    std::int64_t time = 0;
    BuildBeamProfiles(&time, item.mutable_profiles());
    SetTimestampFromMs(item.mutable_timestamp(), time);
    return item;
}

grpc::Status HalometerImpl::ResetData(grpc::ServerContextBase*, const google::protobuf::Empty*,
                                      google::protobuf::Empty*) {
    backend->ResetAllModelData();
    return grpc::Status::OK;
}

// The streaming test has to precede the "device." prefix, which matches the same key: a Set of
// "device.streaming" goes to Slow, a Get of it to Camera. Keys with neither prefix, malformed ones
// included, go to Short, and the worker then refuses those that are not valid. rfind with position
// 0 compares only the start of the key.
CallQueue::Lane HalometerImpl::LaneOf(const std::string& key, bool writing) {
    if (key.rfind("image.", 0) == 0) return CallQueue::Lane::Window;
    if (writing && key == "device.streaming") return CallQueue::Lane::Slow;
    if (key.rfind("device.", 0) == 0) return CallQueue::Lane::Camera;
    return CallQueue::Lane::Short;
}

// The lane depends on the key, so it is picked from the parsed request. The inner Get is the
// synchronous overload, chosen by its argument types. The queue is the last member declared and so
// the first destroyed, ahead of the camera and profiler its calls use.
grpc::ServerUnaryReactor* HalometerImpl::Get(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                             grpc::ByteBuffer* response) {
    return QueueUnary<mirstad::v4::GetRequest, mirstad::v4::GetResponse>(
        queue, [](const mirstad::v4::GetRequest& r) { return LaneOf(r.key(), false); }, context, request, response,
        [this](grpc::ServerContextBase* c, const mirstad::v4::GetRequest* in, mirstad::v4::GetResponse* out) {
            return Get(c, in, out);
        });
}

grpc::ServerUnaryReactor* HalometerImpl::Set(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                             grpc::ByteBuffer* response) {
    return QueueUnary<mirstad::v4::SetRequest, google::protobuf::Empty>(
        queue, [](const mirstad::v4::SetRequest& r) { return LaneOf(r.key(), true); }, context, request, response,
        [this](grpc::ServerContextBase* c, const mirstad::v4::SetRequest* in, google::protobuf::Empty* out) {
            return Set(c, in, out);
        });
}

grpc::ServerUnaryReactor* HalometerImpl::ResetData(grpc::CallbackServerContext* context,
                                                   const grpc::ByteBuffer* request, grpc::ByteBuffer* response) {
    // There is no key to choose by, so the lane is fixed.
    return QueueUnary<google::protobuf::Empty, google::protobuf::Empty>(
        queue, CallQueue::Lane::Slow, context, request, response,
        [this](grpc::ServerContextBase* c, const google::protobuf::Empty* in, google::protobuf::Empty* out) {
            return ResetData(c, in, out);
        });
}

grpc::Status HalometerImpl::MonitorBeamProfile(grpc::ServerContext* context, const google::protobuf::Empty*,
                                               grpc::ServerWriter<mirstad::v4::BeamProfileStream>* writer) {
    return subscribers.Serve(context, writer, [this] { return std::optional(BuildItem()); });
}

// The item shows the model as it is now, not the result that sent the notice; when this thread
// falls behind, several notices may therefore broadcast the same latest values.
void HalometerImpl::OnProfilingCompleted() {
    // Spares the build when nobody listens.
    if (!subscribers.HasSubscribers()) return;
    subscribers.Broadcast(BuildItem());
}

void HalometerImpl::EndStreams() { subscribers.WakeAll(); }

void HalometerImpl::LimitStreams(StreamGate* gate) { subscribers.SetGate(gate); }

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_halometer_impl.cpp"
