#pragma once
// HalometerImpl: the measurement service mirstad.v4.Halometer. Reads and
// writes the camera, analysis and image-view settings by key (Get, Set; the
// keys in value_keys.h), follows the beam (MonitorBeamProfile: one item at
// once, then one per profiling result) and resets the stored data (ResetData).
//
// A beam profile item carries, for each of the 32 metrics of the data model,
// the latest value with its mean and standard deviation, lengths scaled to
// physical units when the application shows them so (the camera's
// PhysicalPixelSize times pixelScale) and the ellipse angle in degrees when it
// shows degrees.
//
// Threads: the object lives on the GUI thread, where OnProfilingCompleted runs
// (queued from the camera's acquisition thread). Get, Set and ResetData come
// in through the callback API and run on the workers of a CallQueue lane (the
// image view's keys on the window lane, the camera's on the camera lane, a
// start of streaming on the slow lane); the stream runs on a gRPC handler
// thread. Each open stream is written only by its own handler
// (StreamFanOut), so the GUI thread builds an item once and never waits for a
// client. The image view belongs to the GUI thread: Get and Set find it and
// use its properties there (CallOnGuiThread), never waiting for the GUI thread
// longer than 2 s or beyond the call's cancellation.
// Ownership: the application object is borrowed; camera and profiler are
// shared with the application.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/remote/call_queue.h"
#include "app/remote/proto/halometer.grpc.pb.h"
#include "app/remote/stream_fan_out.h"

class BackendAccess;

namespace mirstad_sdk {
class BeamImageProfiler;
class TavricCamera;
}  // namespace mirstad_sdk

// The service with its unary methods on the callback API, taking their
// request bytes raw (QueueUnary reads them).
using HalometerService =
    mirstad::v4::Halometer::WithRawCallbackMethod_Get<mirstad::v4::Halometer::WithRawCallbackMethod_Set<
        mirstad::v4::Halometer::WithRawCallbackMethod_ResetData<mirstad::v4::Halometer::Service>>>;

class HalometerImpl : public QObject, public HalometerService {
    Q_OBJECT

public:
    explicit HalometerImpl(QObject* parent = nullptr);
    ~HalometerImpl() override;

    // Stores the three and queues the profiler's results to
    // OnProfilingCompleted. Called once, before the server starts.
    void Init(BackendAccess* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera,
              std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler);

    // The methods themselves (a null context: a call that is never cancelled).
    grpc::Status Get(grpc::ServerContextBase* context, const mirstad::v4::GetRequest* request,
                     mirstad::v4::GetResponse* response);
    grpc::Status Set(grpc::ServerContextBase* context, const mirstad::v4::SetRequest* request,
                     google::protobuf::Empty* response);
    grpc::Status ResetData(grpc::ServerContextBase* context, const google::protobuf::Empty* request,
                           google::protobuf::Empty* response);
    // As the server calls them: queued, then run by a worker.
    grpc::ServerUnaryReactor* Get(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                  grpc::ByteBuffer* response) override;
    grpc::ServerUnaryReactor* Set(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                  grpc::ByteBuffer* response) override;
    grpc::ServerUnaryReactor* ResetData(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                        grpc::ByteBuffer* response) override;
    grpc::Status MonitorBeamProfile(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                    grpc::ServerWriter<mirstad::v4::BeamProfileStream>* writer) override;

    // The time of the model's latest result (ms since 1970 UTC) and the 32
    // profiles, in index order.
    void BuildBeamProfiles(std::int64_t* time, google::protobuf::RepeatedPtrField<mirstad::v4::BeamProfile>* profiles);
    // Ends every open stream now (the server is shutting down).
    void EndStreams();
    // The gate its streams pass, shared with the server's other streams
    // (borrowed; set before the server starts).
    void LimitStreams(StreamGate* gate);

public slots:
    void OnProfilingCompleted();

private:
    mirstad::v4::BeamProfileStream BuildItem();
    // Runs `call` on this object's (the GUI) thread and waits for it; false,
    // with `call` never run, when the call is cancelled or 2 s pass first.
    bool CallOnGuiThread(grpc::ServerContextBase* context, const std::function<void()>& call);
    // The lane of a Get or Set of `key`.
    static CallQueue::Lane LaneOf(const std::string& key, bool writing);

    BackendAccess* backend = nullptr;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera;
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler;
    StreamFanOut<mirstad::v4::BeamProfileStream> subscribers;
    CallQueue queue;
};
