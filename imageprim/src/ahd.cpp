/*
 * Runs adaptive homogeneity-directed demosaicing over an image split into bands of rows. The 8-
 * and 16-bit entry points share one template, which checks the arguments, picks the row code for
 * the processor and lets each band work in its own scratch memory. Bands share the source, the
 * destination and one failure flag, which decides the final status.
 */
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "ahd_rows.h"
#include "bayer_grid.h"
#include "checks.h"
#include "row_bands.h"
#include "imageprim/demosaic.h"

namespace imageprim {
namespace {

using detail::AhdBand;

// The rows of one band at each vector level: the same steps, inlined into a
// clone the compiler vectorises for that level.
template <typename T>
using BandRows = void (*)(const T*, T*, int, int, BayerGrid, typename AhdBand<T>::V*, int, int);

template <typename T>
IMAGEPRIM_INLINE void Band(const T* src, T* dst, int w, int h, BayerGrid grid, typename AhdBand<T>::V* scratch,
                           int first, int end) {
    // A new AhdBand is built for each band, on that band's scratch.
    AhdBand<T>(src, dst, w, h, grid, scratch).Run(first, end);
}

template <typename T>
__attribute__((noinline)) void BandBaseline(const T* src, T* dst, int w, int h, BayerGrid grid,
                                            typename AhdBand<T>::V* scratch, int first, int end) {
    Band(src, dst, w, h, grid, scratch, first, end);
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// Staying out of line keeps the AVX2 instructions inside a function that is reached only after the
// run-time check.
template <typename T>
__attribute__((noinline, target("avx2"))) void BandAvx2(const T* src, T* dst, int w, int h, BayerGrid grid,
                                                        typename AhdBand<T>::V* scratch, int first, int end) {
    Band(src, dst, w, h, grid, scratch, first, end);
}
#endif

template <typename T>
BandRows<T> ChosenBandRows() {
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    // The comparison is >= because the AVX-512 level has no clone of its own here and takes the
    // AVX2 one.
    if (ActiveVectorCode() >= VectorCode::kAvx2) return BandAvx2<T>;
#endif
    return BandBaseline<T>;
}

template <typename T>
Status RunAhd(const T* src, T* dst, int width, int height, BayerGrid grid) {
    // 5 is the smallest width and height accepted. This check comes before the scratch size is
    // derived from width.
    if (Status s = detail::CheckImage(src, dst, width, height, 5); s != kOk) return s;
    if (!detail::ValidGrid(grid)) return kErrBadArgument;
    using V = typename AhdBand<T>::V;
    const size_t scratch = AhdBand<T>::ScratchSize(width);
    // Keeps the byte count, scratch * sizeof(V), from exceeding size_t.
    if (scratch > std::numeric_limits<size_t>::max() / sizeof(V)) return kErrNoMemory;
    // Chosen once before the split, so all bands of a call run the same code.
    const BandRows<T> rows = ChosenBandRows<T>();
    // Each band works in scratch of its own: a few dozen padded rows.
    std::atomic<bool> failed{false};
    detail::InRowBands<64>(height, [&](int first, int end) {
        // The nothrow form reports failure as null, so no exception leaves the band callback.
        const std::unique_ptr<V[]> work(new (std::nothrow) V[scratch]);
        if (!work) {
            // Relaxed order is enough, as the flag publishes no other data.
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        rows(src, dst, width, height, grid, work.get(), first, end);
    });
    // One band without memory is enough to fail the whole call.
    return failed.load(std::memory_order_relaxed) ? kErrNoMemory : kOk;
}

}  // namespace

Status AhdToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return RunAhd(src, dst, width, height, grid);
}

Status AhdToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return RunAhd(src, dst, width, height, grid);
}

}  // namespace imageprim
