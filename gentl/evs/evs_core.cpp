/*
 * Adapts the evscore frame generator and rate estimator to the interfaces the decoder threads use.
 * EvsCoreFactory makes the adapters, and each holds its core object by value, so destroying the
 * adapter destroys the core object too. Calls are forwarded unchanged, which leaves order and
 * threading to the caller: the CD decoder sets colours and accumulation time, then starts the
 * generator, and only then adds events.
 */
#include "gentl/evs/evs_core.h"

#include "evscore/cd_frame_generator.h"
#include "evscore/rate_estimator.h"

namespace GenTL {
namespace {

class CoreGenerator final : public IEvsFrameGenerator {
public:
    CoreGenerator(int32_t width, int32_t height) : generator_(width, height, false) {}
    void SetColors(const cv::Scalar& background, const cv::Scalar& positive, const cv::Scalar& negative,
                   bool colored) override {
        generator_.set_colors(background, positive, negative, colored);
    }
    void SetAccumulationTimeUs(uint32_t us) override { generator_.set_display_accumulation_time_us(us); }
    bool Start(uint16_t fps, FrameCallback callback) override { return generator_.start(fps, std::move(callback)); }
    // The range is half open, so equal pointers mean no events; the CD decoder passes such a range
    // when its batch is empty.
    void AddEvents(const tavric::evs::EventCD* begin, const tavric::evs::EventCD* end) override {
        generator_.add_events(begin, end);
    }
    bool Stop() override { return generator_.stop(); }

private:
    tavric::evs::CDFrameGenerator generator_;
};

class CoreEstimator final : public IEvsRateEstimator {
public:
    explicit CoreEstimator(EvsCoreFactory::RateCallback callback)
        : estimator_(std::move(callback), 100000, 10000, true) {}
    void AddData(int64_t timeUs, int64_t count) override { estimator_.add_data(timeUs, count); }

private:
    tavric::evs::RateEstimator estimator_;
};

}  // namespace

std::unique_ptr<IEvsFrameGenerator> EvsCoreFactory::MakeGenerator(int32_t width, int32_t height) {
    return std::make_unique<CoreGenerator>(width, height);
}

std::unique_ptr<IEvsRateEstimator> EvsCoreFactory::MakeEstimator(RateCallback callback) {
    return std::make_unique<CoreEstimator>(std::move(callback));
}

EvsCoreFactory& DefaultEvsCoreFactory() {
    // Built on first use; C++ guarantees a single construction even if several decoder threads
    // arrive together.
    static EvsCoreFactory factory;
    return factory;
}

}  // namespace GenTL
