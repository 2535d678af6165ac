#pragma once

#include <atomic>

/** One band's 15 parameter values as the audio thread reads them. Each field is swapped
    whole by a single store, so a block running beside a state reload sees old or new. */
struct BandParameterPointers
{
    using Pointer = std::atomic<std::atomic<float>*>;

    Pointer present { nullptr };
    Pointer enabled { nullptr };
    Pointer type { nullptr };
    Pointer freq { nullptr };
    Pointer gain { nullptr };
    Pointer q { nullptr };
    Pointer solo { nullptr };
    Pointer slope { nullptr };
    Pointer placement { nullptr };
    Pointer dynamic { nullptr };
    Pointer dynAuto { nullptr };
    Pointer dynUpward { nullptr };
    Pointer dynExt { nullptr };
    Pointer dynRange { nullptr };
    Pointer dynThreshold { nullptr };
};

/** The global parameter values the audio thread reads; the theme and gain range have none. */
struct GlobalParameterPointers
{
    using Pointer = std::atomic<std::atomic<float>*>;

    Pointer inputGainL { nullptr };
    Pointer inputGainR { nullptr };
    Pointer outputGainL { nullptr };
    Pointer outputGainR { nullptr };
    Pointer phaseInvert { nullptr };
    Pointer eqMode { nullptr };
    Pointer globalBypass { nullptr };
    Pointer autoGain { nullptr };
    Pointer characterMode { nullptr };
};

/** The value a cached pointer leads to, or the fallback while it leads nowhere. */
inline float loadParameterValue (const std::atomic<std::atomic<float>*>& pointer, float fallback) noexcept
{
    if (auto* value = pointer.load (std::memory_order_relaxed))
        return value->load (std::memory_order_relaxed);

    return fallback;
}
