// The choice of the panel: the GL renderer string, the KV_RENDERER override and a missing context.
#include "engine/render/KVPanelChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

// Each row drives one run of the parameterised test: Probed says whether Choose must call the
// probe, and Reason is a substring that must appear in the reason it returns.
struct KVChoiceCase {
    const char* Override;                // KV_RENDERER, or null
    std::optional<std::string> Renderer; // what the probe finds; none: no context
    KVPanelKind Kind;
    bool Probed;
    const char* Reason; // a part of the reason
};

// With no override, an empty one or an unrecognised one such as "vulkan", the probe decides: a
// software rasteriser name in any letter case, or no context at all, gives Raster, and anything
// else gives Gl. The override "gl" (in any letter case) or "raster" wins without probing, even
// with no context.
const KVChoiceCase kCases[] = {
    {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", KVPanelKind::Raster, true, "software rasteriser"},
    {nullptr, "softpipe", KVPanelKind::Raster, true, "\"softpipe\""},
    {nullptr, "Mesa X11 swrast", KVPanelKind::Raster, true, "software rasteriser"},
    {nullptr, "LLVMPIPE", KVPanelKind::Raster, true, "software rasteriser"},
    {nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", KVPanelKind::Gl, true, "Intel"},
    {nullptr, "NVIDIA GeForce GTX 1650/PCIe/SSE2", KVPanelKind::Gl, true, "NVIDIA"},
    {nullptr, std::nullopt, KVPanelKind::Raster, true, "no OpenGL"},
    {"", "AMD Radeon RX 6600", KVPanelKind::Gl, true, "AMD"},
    {"gl", "llvmpipe (LLVM 15.0.6, 256 bits)", KVPanelKind::Gl, false, "KV_RENDERER=gl"},
    {"GL", std::nullopt, KVPanelKind::Gl, false, "KV_RENDERER=gl"},
    {"raster", "NVIDIA GeForce GTX 1650/PCIe/SSE2", KVPanelKind::Raster, false, "KV_RENDERER=raster"},
    {"vulkan", "NVIDIA GeForce GTX 1650/PCIe/SSE2", KVPanelKind::Gl, true, "KV_RENDERER=vulkan is neither"},
    {"vulkan", "llvmpipe", KVPanelKind::Raster, true, "software rasteriser"},
};

// Gives gtest a readable label for each row in failure output, showing "(unset)" or "(no context)"
// for the absent values.
void PrintTo(const KVChoiceCase& c, std::ostream* os) {
    *os << (c.Override != nullptr ? c.Override : "(unset)") << " / " << c.Renderer.value_or("(no context)");
}

class KVPanelChoiceTable : public ::testing::TestWithParam<KVChoiceCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, KVPanelChoiceTable, ::testing::ValuesIn(kCases));

TEST_P(KVPanelChoiceTable, ChoosesAndSaysWhy) {
    const KVChoiceCase& c = GetParam();
    bool probed = false;
    // The lambda records whether Choose ran it, so the test can check that a recognised override
    // never touches the GL context.
    const KVPanelChoice choice = KVPanelChoice::Choose(c.Override, [&] {
        probed = true;
        return c.Renderer;
    });
    EXPECT_EQ(choice.Kind, c.Kind);
    EXPECT_EQ(probed, c.Probed);
    // Streams the whole reason on failure, so a missing substring shows what was actually
    // produced.
    EXPECT_NE(choice.Reason.find(c.Reason), std::string::npos) << choice.Reason;
}

} // namespace
