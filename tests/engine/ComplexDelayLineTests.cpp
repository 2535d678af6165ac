/*
 * Pushes numbered samples through a complex delay line and checks that each comes out exactly
 * length pushes later, with zeros until then and after every clear.
 */
#include "engine/ComplexDelayLine.h"

#include <gtest/gtest.h>

#include <complex>

TEST (ComplexDelayLine, DelaysByItsLengthAndAClearSilencesWhatWasInIt)
{
    for (const auto length : {0, 1, 5, 64})
    {
        velto::ComplexDelayLine line;
        line.resize (length);

        // The run number is part of the value, so a sample surviving a clear cannot pass for a
        // current one.
        const auto sample = [] (int run, int t) {
            return std::complex<float> (static_cast<float> (run * 1000 + t + 1), -static_cast<float> (t + 1));
        };

        // A clear partway round the ring, and a second one before the ring has refilled.
        for (const auto& [run, pushes] : {std::pair{0, 150}, {1, 37}, {2, 3}, {3, 150}})
        {
            if (run > 0)
                line.clear();

            for (int t = 0; t < pushes; ++t)
            {
                // Length 0 returns the sample just pushed.
                const auto expected = t >= length ? sample (run, t - length) : std::complex<float>{};
                ASSERT_EQ (line.push (sample (run, t)), expected)
                    << "length " << length << " run " << run << " push " << t;
            }
        }
    }
}
