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

RealFft::RealFft (int order) : size (1 << order)
{
    time = fftwf_alloc_real (static_cast<size_t> (size));
    spectrum = fftwf_alloc_real (static_cast<size_t> (size + 2));
    std::fill (time, time + size, 0.0f);
    std::fill (spectrum, spectrum + size + 2, 0.0f);

    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum);
    forwardPlan = fftwf_plan_dft_r2c_1d (size, time, bins, planFlags);
    inversePlan = fftwf_plan_dft_c2r_1d (size, bins, time, planFlags);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    fftwf_free (time);
    fftwf_free (spectrum);
}

void RealFft::forward() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverseUnscaled() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}

void RealFft::performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies) noexcept
{
    std::copy (data, data + size, time);
    forward();
    std::copy (spectrum, spectrum + size + 2, data);

    if (ignoreNegativeFrequencies)
        return;

    auto* bins = reinterpret_cast<std::complex<float>*> (data);

    for (int i = size / 2 + 1; i < size; ++i)
        bins[i] = std::conj (bins[size - i]);
}

void RealFft::performRealOnlyInverseTransform (float* data) noexcept
{
    std::copy (data, data + size + 2, spectrum);
    inverseUnscaled();

    const auto scale = 1.0f / static_cast<float> (size);

    for (int i = 0; i < size; ++i)
        data[i] = time[i] * scale;
}

void FftDeleter::operator() (RealFft* fft) const
{
    const std::scoped_lock lock (plannerMutex());
    std::default_delete<RealFft>() (fft);
}

FftPointer makeFft (int order)
{
    const std::scoped_lock lock (plannerMutex());
    return FftPointer (std::make_unique<RealFft> (order).release());
}
} // namespace velto
