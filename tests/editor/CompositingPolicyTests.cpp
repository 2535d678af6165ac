/*
 * Checks how compositing is switched on or off from an override text and the name of the GL
 * renderer. A recognised override decides alone; otherwise the renderer is asked for, and a
 * software one turns compositing off. The renderer comes in as a callback, so the tests can count
 * how often it is asked.
 */
#include "editor/webview/CompositingPolicy.h"

#include <gtest/gtest.h>

namespace
{
using velto::helper::CompositingPolicy;

struct RendererCase
{
    const char* renderer;
    bool software;
};

class RendererKind : public testing::TestWithParam<RendererCase>
{
};

TEST_P (RendererKind, IsToldApartFromItsName)
{
    EXPECT_EQ (CompositingPolicy::isSoftwareRenderer (GetParam().renderer), GetParam().software);
    // With no override the choice follows the renderer.
    EXPECT_EQ (CompositingPolicy::useCompositing ("", [] { return std::string (GetParam().renderer); }),
               !GetParam().software);
}

// "LLVM" alone must not count as software: the Radeon and SVGA3D names contain it too. An empty or
// blank name is treated as software.
INSTANTIATE_TEST_SUITE_P (
    GlRenderers, RendererKind,
    testing::Values (RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererCase{"softpipe", true},
                     RendererCase{"Software Rasterizer", true}, RendererCase{"Mesa X11 swrast", true},
                     RendererCase{"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
                     RendererCase{"Google SwiftShader", true}, RendererCase{"LLVMPIPE", true},
                     RendererCase{"", true}, RendererCase{"   ", true},
                     RendererCase{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
                                  false},
                     RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                     RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                     RendererCase{"virgl (AMD Radeon RX 6600)", false},
                     RendererCase{"SVGA3D; build: RELEASE; LLVM;", false}));

TEST (CompositingOverride, DecidesWithoutAskingForTheRenderer)
{
    int asked = 0;
    const auto gpu = [&asked]
    {
        ++asked;
        return std::string ("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
    };
    const auto software = [&asked]
    {
        ++asked;
        return std::string ("llvmpipe (LLVM 15.0.6, 256 bits)");
    };

    // Each override is paired with the renderer that would give the opposite answer. Case and
    // surrounding white space are ignored.
    EXPECT_TRUE (CompositingPolicy::useCompositing ("on", software));
    EXPECT_TRUE (CompositingPolicy::useCompositing (" ON\n", software));
    EXPECT_FALSE (CompositingPolicy::useCompositing ("off", gpu));
    EXPECT_FALSE (CompositingPolicy::useCompositing ("Off", gpu));
    EXPECT_EQ (asked, 0) << "a driver was loaded although the override decided";

    // Anything else is no override at all.
    EXPECT_TRUE (CompositingPolicy::useCompositing ("yes", gpu));
    EXPECT_FALSE (CompositingPolicy::useCompositing ("1", software));
    // One question for each of the two unrecognised overrides.
    EXPECT_EQ (asked, 2);
}

TEST (CompositingOverride, WithNoWayToNameTheRendererCompositingIsOff)
{
    // A null callback is allowed and must not be called.
    EXPECT_FALSE (CompositingPolicy::useCompositing ("", nullptr));
}
} // namespace
