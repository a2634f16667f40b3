#pragma once
// The decoder threads' view of the event-sensor core: a frame generator and a rate
// estimator behind small interfaces, made by a factory that tests replace with
// recording fakes. The default factory makes evscore's CDFrameGenerator and
// RateEstimator.
//
// Ownership: each decoder thread run owns what it makes and destroys it at its end.

#include <cstdint>
#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "evscore/event_cd.h"

namespace GenTL {

class IEvsFrameGenerator {
public:
    using FrameCallback = std::function<void(int64_t tsUs, cv::Mat& frame)>;
    virtual ~IEvsFrameGenerator() = default;
    virtual void SetColors(const cv::Scalar& background, const cv::Scalar& positive, const cv::Scalar& negative,
                           bool colored) = 0;
    virtual void SetAccumulationTimeUs(uint32_t us) = 0;
    virtual bool Start(uint16_t fps, FrameCallback callback) = 0;
    virtual void AddEvents(const tavric::evs::EventCD* begin, const tavric::evs::EventCD* end) = 0;
    virtual bool Stop() = 0;
};

class IEvsRateEstimator {
public:
    virtual ~IEvsRateEstimator() = default;
    virtual void AddData(int64_t timeUs, int64_t count) = 0;
};

class EvsCoreFactory {
public:
    using RateCallback = std::function<void(int64_t timeUs, double rate, double events)>;
    virtual ~EvsCoreFactory() = default;
    // (width, height, false), as the decoder threads construct it.
    virtual std::unique_ptr<IEvsFrameGenerator> MakeGenerator(int32_t width, int32_t height);
    // (callback, 100000, 10000, true).
    virtual std::unique_ptr<IEvsRateEstimator> MakeEstimator(RateCallback callback);
};

// The factory of the real core (stateless, shared).
EvsCoreFactory& DefaultEvsCoreFactory();

}  // namespace GenTL
