/*
 * Runs real FFTs inside buffers that each instance owns, with one plan per direction bound to
 * those buffers at construction. Callers either work in the buffers and execute a plan directly,
 * or use the two wrappers, which copy data in and out around the same execution. Making and
 * destroying plans shares one mutex, so instances are created through makeFft and deleted through
 * FftDeleter.
 */
#include "engine/SharedFft.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <mutex>

namespace velto
{
namespace
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Estimated plans: measured ones could differ from run to run, and with them the rounding.
constexpr unsigned planFlags = FFTW_ESTIMATE | FFTW_DESTROY_INPUT;
} // namespace

RealFft::RealFft (int order)
    : size (1 << order), time (static_cast<size_t> (size)), spectrum (static_cast<size_t> (size + 2))
{
    // Estimated plans read nothing from the buffers, so planning leaves them untouched.
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.data());
    forwardPlan = fftwf_plan_dft_r2c_1d (size, time.data(), bins, planFlags);
    inversePlan = fftwf_plan_dft_c2r_1d (size, bins, time.data(), planFlags);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverseUnscaled() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::touchShare (int64_t from, int64_t to, int64_t total) noexcept
{
    if (total <= 0)
        return;

    for (auto* buffer : {&time, &spectrum})
    {
        const auto length = static_cast<int64_t> (buffer->size());
        // Multiplying before dividing makes neighbouring shares meet without gaps: a length of 10
        // in 3 shares gives 0..3, 3..6 and 6..10.
        buffer->touch (static_cast<size_t> (length * from / total),
                       static_cast<size_t> (length * to / total));
    }
}

void RealFft::performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies) noexcept
{
    std::copy (data, data + size, time.data());
    forward();
    std::copy (spectrum.data(), spectrum.data() + size + 2, data);

    if (ignoreNegativeFrequencies)
        return;

    auto* bins = reinterpret_cast<std::complex<float>*> (data);

    // Needs room for 2N floats in data. With N = 8, bins 5, 6 and 7 take the conjugates of bins 3,
    // 2 and 1.
    for (int i = size / 2 + 1; i < size; ++i)
        bins[i] = std::conj (bins[size - i]);
}

void RealFft::performRealOnlyInverseTransform (float* data) noexcept
{
    std::copy (data, data + size + 2, spectrum.data());
    inverseUnscaled();

    const auto scale = 1.0f / static_cast<float> (size);

    for (int i = 0; i < size; ++i)
        data[i] = time[i] * scale;
}

void FftDeleter::operator() (RealFft* fft) const
{
    const std::scoped_lock lock (plannerMutex());
    // The destructor destroys both plans, so it has to run while the lock is held.
    std::default_delete<RealFft>() (fft);
}

FftPointer makeFft (int order)
{
    const std::scoped_lock lock (plannerMutex());
    return FftPointer (std::make_unique<RealFft> (order).release());
}
} // namespace velto
