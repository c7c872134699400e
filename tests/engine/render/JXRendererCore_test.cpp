// test-labels: unit
// The renderer's GL-free core, through JXRendererStaging: view limits, the DPI rule, the point operations,
// the frame-rate ring and the frame-buffer size rules.
#include "engine/render/JXRendererStaging.h"

#include "support/KVTestLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Used by the rotation cases, both as an angle given to RotationAdd and as the expected stored
// angle, so the two compare as the same float.
constexpr float kPi = std::numbers::pi_v<float>;

TEST(JXRendererCore, ViewOperationLimits) {
    // The view limits, each from a fresh view: zoom stays above 0.05, a pan step only while the result
    // stays strictly inside (-1, 1), RotationAdd turns z the other way, a size change resets the view.
    struct Case {
        const char* name;
        void (*act)(JXRendererStaging&);
        // Listed in the struct's field order, which the brace lists below follow: AngleX, AngleY,
        // AngleZ, Zoom, PanX, PanY.
        JXDX11ViewValues expected; // AngleX, AngleY, AngleZ, Zoom, PanX, PanY
    };
    // Zoom starts at 1: -0.96 would give 0.04, below 0.05, and is dropped; -0.94 gives 0.06 and is
    // kept.
    const Case cases[] = {
        {"zoom -0.96 refused", [](JXRendererStaging& r) { r.ZoomAdd(-0.96f); }, {0, 0, 0, 1, 0, 0}},
        {"zoom -0.94 taken", [](JXRendererStaging& r) { r.ZoomAdd(-0.94f); }, {0, 0, 0, 1 - 0.94f, 0, 0}},
        {"zoom +2 taken", [](JXRendererStaging& r) { r.ZoomAdd(2); }, {0, 0, 0, 3, 0, 0}},
        {"pan 0.9 then +0.2 refused",
         [](JXRendererStaging& r) {
             // The first step lands inside the range, so the second is judged from 0.9.
             r.TranslationAdd(0.9f, 0);
             // 0.9 + 0.2 = 1.1 is outside (-1, 1): the whole step is dropped, not clamped to the
             // edge, so PanX stays 0.9.
             r.TranslationAdd(0.2f, 0);
         },
         {0, 0, 0, 1, 0.9f, 0}},
        {"pan 0.9 then -2.5 refused",
         [](JXRendererStaging& r) {
             r.TranslationAdd(0.9f, 0);
             // 0.9 - 2.5 = -1.6 is outside as well, so again nothing moves.
             r.TranslationAdd(-2.5f, 0);
         },
         {0, 0, 0, 1, 0.9f, 0}},
        {"pan 0.9 then -0.5 gives 0.4",
         [](JXRendererStaging& r) {
             r.TranslationAdd(0.9f, 0);
             // 0.9 - 0.5 = 0.4 is inside, so the step is taken.
             r.TranslationAdd(-0.5f, 0);
         },
         {0, 0, 0, 1, 0.9f - 0.5f, 0}},
        {"pan y alone; 1.0 itself refused",
         [](JXRendererStaging& r) { r.TranslationAdd(1.0f, -0.99f); },
         {0, 0, 0, 1, 0, -0.99f}},
        {"pan -1.0 refused, zero step taken",
         [](JXRendererStaging& r) { r.TranslationAdd(-1.0f, 0); },
         {0, 0, 0, 1, 0, 0}},
        {"rotation: z the other way, no limit",
         [](JXRendererStaging& r) { r.RotationAdd(1, 2 * kPi + 1, 7); },
         {1, 2 * kPi + 1, -7, 1, 0, 0}},
        {"view reset",
         [](JXRendererStaging& r) {
             r.ZoomAdd(1);
             r.TranslationAdd(0.5f, 0.5f);
             r.RotationAdd(1, 1, 1);
             // All three parts of the view were changed first, so the reset is seen on each of
             // them.
             r.ViewReset();
         },
         {0, 0, 0, 1, 0, 0}},
        {"size change resets",
         [](JXRendererStaging& r) {
             r.ZoomAdd(1);
             r.TranslationAdd(0.5f, 0.5f);
             r.RotationAdd(1, 1, 1);
             // 800 x 600 differs from the 1920 x 1080 set before the action, so zoom, pan and
             // angles all return to their defaults.
             r.FrameBufferSizeSet(800, 600);
         },
         {0, 0, 0, 1, 0, 0}},
        {"same size keeps the view",
         [](JXRendererStaging& r) {
             r.ZoomAdd(1);
             // The same size as the one set before the action is not a change: the zoom of 1 + 1 =
             // 2 survives.
             r.FrameBufferSizeSet(1920, 1080);
         },
         {0, 0, 0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JXRendererStaging renderer;
        // Every case starts from this size, which is what makes the last two cases a change and no
        // change.
        renderer.FrameBufferSizeSet(1920, 1080);
        c.act(renderer);
        // EXPECT_FLOAT_EQ allows a few ULPs, so sums such as 1 - 0.94f compare as the renderer
        // computes them in float.
        const JXDX11ViewValues v = renderer.ViewValuesGet();
        EXPECT_FLOAT_EQ(v.Zoom, c.expected.Zoom);
        EXPECT_FLOAT_EQ(v.PanX, c.expected.PanX);
        EXPECT_FLOAT_EQ(v.PanY, c.expected.PanY);
        EXPECT_FLOAT_EQ(v.AngleX, c.expected.AngleX);
        EXPECT_FLOAT_EQ(v.AngleY, c.expected.AngleY);
        EXPECT_FLOAT_EQ(v.AngleZ, c.expected.AngleZ);
    }
}

TEST(JXRendererCore, DpiRule) {
    struct Case {
        float dpi, scale, width, height;
        float effectiveDpi, effectiveScale, physicalWidth, physicalHeight;
    };
    // Physical size is logical size times scale; it is halved only above 192 DPI and when both
    // sides exceed 1920 x 1080. For 641 x 361 at 1.5: 961.5 and 541.5 become 962 and 542.
    const Case cases[] = {
        {288, 3, 1280, 800, 144, 1.5f, 1920, 1200}, // 3840 x 2400 at full DPI: halved
        {192, 2, 1920, 1200, 192, 2, 3840, 2400},   // exactly 192: never halved
        {288, 3, 1280, 300, 288, 3, 3840, 900},     // not over 1080 both ways
        {288, 3, 640, 360, 288, 3, 1920, 1080},     // not over 1920 x 1080
        {96, 1, 640, 360, 96, 1, 640, 360},
        {144, 1.5f, 641, 361, 144, 1.5f, 962, 542}, // floor(x + 0.5)
        {96, 1, 0, 0, 96, 1, 1, 1},                 // never below 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi " << c.width << "x" << c.height);
        // The same scale is passed for X and for Y, so one expected value checks both.
        const JXRendererDpi d = JXRendererCore::DpiRule(c.dpi, c.scale, c.scale, JXSize{c.width, c.height});
        EXPECT_FLOAT_EQ(d.EffectiveDpi, c.effectiveDpi);
        EXPECT_FLOAT_EQ(d.EffectiveScaleX, c.effectiveScale);
        EXPECT_FLOAT_EQ(d.EffectiveScaleY, c.effectiveScale);
        EXPECT_FLOAT_EQ(d.PhysicalWidth, c.physicalWidth);
        EXPECT_FLOAT_EQ(d.PhysicalHeight, c.physicalHeight);
    }
    // Through the renderer: a scale change reads the display's DPI again.
    JXRendererStaging renderer;
    renderer.DisplaySet(288, 1, 1);
    renderer.WindowSizeSet(JXSize{1280, 800});
    // At scale 1 the 1280 x 800 window stays under the limit; at scale 3 it is 3840 x 2400 at 288
    // DPI, so the rule halves it to 1920 x 1200 at scale 1.5.
    renderer.CompositionScaleSet(3, 3);
    const JXRendererDpi d = renderer.DpiGet();
    EXPECT_FLOAT_EQ(d.PhysicalWidth, 1920);
    EXPECT_FLOAT_EQ(d.PhysicalHeight, 1200);
    EXPECT_FLOAT_EQ(d.EffectiveScaleX, 1.5f);
}

TEST(JXRendererCore, ScreenToFrameBuffer) {
    // A 1920 x 1080 frame buffer in a 640 x 360 panel at 96 DPI fills it: 3 frame-buffer pixels per unit.
    // In a 1000 x 360 panel it fills the height, 640 units wide, centred (180 units on either side).
    struct Case {
        const char* name;
        float panelWidth;
        void (*view)(JXRendererStaging&);
        JXPoint position;
        bool hit;
        JXPoint expected;
    };
    // No view change: the case's position is checked against the reset view.
    const auto none = [](JXRendererStaging&) {};
    // At zoom 2 the point 160 units right of centre is 160 * 3 / 2 = 240 pixels right of 960,
    // giving 1200. At zoom 0.5 the picture spans only 160 to 480 across, so (10, 10) misses.
    const Case cases[] = {
        {"centre", 640, none, {320, 180}, true, {960, 540}},
        {"near the top-left corner", 640, none, {1, 1}, true, {3, 3}},
        {"bottom-right quarter", 640, none, {480, 270}, true, {1440, 810}},
        {"beside the picture", 1000, none, {100, 180}, false, {}},
        {"on the picture in a wide panel", 1000, none, {200, 180}, true, {60, 540}},
        {"zoom 2", 640, [](JXRendererStaging& r) { r.ZoomAdd(1); }, {480, 180}, true, {1200, 540}},
        {"zoom 0.5: outside is off the picture",
         640,
         [](JXRendererStaging& r) { r.ZoomAdd(-0.5f); },
         {10, 10},
         false,
         {}},
        {"pan half a view to the right",
         640,
         [](JXRendererStaging& r) { r.TranslationAdd(0.5f, 0); },
         {320, 180},
         true,
         {420, 540}},
        {"turned about y by pi: mirrored",
         640,
         [](JXRendererStaging& r) { r.RotationAdd(0, kPi, 0); },
         {160, 180},
         true,
         {1448, 540}}, // the face is now 0.025 farther away
        {"turned about z by pi: upside down",
         640,
         [](JXRendererStaging& r) { r.RotationAdd(0, 0, kPi); },
         {160, 90},
         true,
         {1440, 810}},
        {"edge-on after a quarter turn about y: grazing miss",
         640,
         [](JXRendererStaging& r) { r.RotationAdd(0, kPi / 2, 0); },
         {320, 180},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JXRendererStaging renderer;
        // The panel size comes first; the frame buffer size then sets the picture's fit inside it.
        renderer.WindowSizeSet(JXSize{c.panelWidth, 360});
        renderer.FrameBufferSizeSet(1920, 1080);
        c.view(renderer);
        // A value no hit can produce, so a miss is seen to leave the point unwritten.
        JXPoint at{-7, -7};
        JXSize size;
        EXPECT_EQ(renderer.ScreenToFrameBuffer(c.position, &at, &size), c.hit);
        // The frame buffer's size is reported on a miss as well as on a hit.
        EXPECT_FLOAT_EQ(size.Width, 1920);
        EXPECT_FLOAT_EQ(size.Height, 1080);
        if (c.hit) {
            EXPECT_NEAR(at.X, c.expected.X, 0.05f);
            EXPECT_NEAR(at.Y, c.expected.Y, 0.05f);
        } else {
            EXPECT_EQ(at.X, -7); // untouched
            EXPECT_EQ(at.Y, -7);
        }
    }
    // At a scale of 2 the same logical position maps to the same frame-buffer pixel.
    JXRendererStaging renderer;
    // Exactly 192 DPI is never halved, so logical units map to frame-buffer pixels as at 96 DPI.
    renderer.DisplaySet(192, 2, 2);
    renderer.WindowSizeSet(JXSize{640, 360});
    renderer.FrameBufferSizeSet(1920, 1080);
    JXPoint at;
    JXSize size;
    ASSERT_TRUE(renderer.ScreenToFrameBuffer(JXPoint{480, 270}, &at, &size));
    EXPECT_NEAR(at.X, 1440, 0.05f);
    EXPECT_NEAR(at.Y, 810, 0.05f);
    JXPoint center;
    // The call returns the pointer it was given.
    EXPECT_EQ(renderer.FrameBufferCenterGet(&center), &center);
    EXPECT_NEAR(center.X, 320, 0.01f);
    EXPECT_NEAR(center.Y, 180, 0.01f);
    // A pan of 1 is 360 units here: 0.5 moves the centre 180 units right, and 0.25 moves it 90
    // units up, against the screen's downward y.
    renderer.TranslationAdd(0.5f, 0.25f);
    renderer.FrameBufferCenterGet(&center);
    EXPECT_NEAR(center.X, 320 + 180, 0.01f); // a pan of 1 is the view's full height
    EXPECT_NEAR(center.Y, 180 - 90, 0.01f);
}

TEST(JXRendererCore, FrameRateRingWithFakeClock) {
    int64_t now = 0;
    // The ring reads time only through this function, so the test sets each frame's stamp itself.
    KVFrameRateRing ring([&now] { return now; });
    // Frames 10 ms apart from 1000 ms on: the first 49 count from zero stamps, then the last 49 intervals.
    std::vector<uint32_t> rates;
    for (int frame = 1; frame <= 51; ++frame) {
        // Frame 1 is at 1000 ms and frame 51 at 1500 ms. Each rate is 1000 divided by the integer
        // (now - stamp 49 frames back) / 49; until 49 stamps exist, that stamp is zero.
        now = 1000 + 10 * (frame - 1);
        rates.push_back(ring.FrameAdd());
    }
    EXPECT_EQ(rates[0], 1000u / (1000 / 49));  // d = 20
    EXPECT_EQ(rates[48], 1000u / (1480 / 49)); // d = 30
    EXPECT_EQ(rates[49], 100u);                // d = (1490 - 1000) / 49 = 10
    EXPECT_EQ(rates[50], 100u);
    // A clock that never moves gives d = 0, and the rate is 0 rather than a division by zero.
    KVFrameRateRing still([] { return int64_t{0}; });
    EXPECT_EQ(still.FrameAdd(), 0u); // d = 0

    // Through the renderer: only completed frames count, and the rate is published.
    now = 5000;
    JXRendererStaging renderer([&now] { return now; });
    std::vector<std::string> published;
    renderer.FramesPerSecond.Subscribe([&](const std::string& text) { published.push_back(text); });
    // Counted as a present but not as a frame, so nothing is published.
    EXPECT_TRUE(renderer.Present(0));
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(renderer.Present(4));
    // At 5000 ms with zero stamps, d = 5000 / 49 = 102, and 1000 / 102 gives 9.
    EXPECT_EQ(published, std::vector<std::string>{std::to_string(1000 / (5000 / 49))});
    EXPECT_EQ(renderer.FrameCountGet(), 1u);
    EXPECT_EQ(renderer.PresentCountGet(), 2u);
}

TEST(JXRendererCore, FrameBufferSizeAndRectangleRules) {
    KVTestLog log;
    JXRendererStaging renderer;
    std::vector<std::string> widths;
    // Collects each width the renderer publishes, to see which size changes publish one.
    renderer.FrameBufferWidth.Subscribe([&](const std::string& text) { widths.push_back(text); });
    struct Case {
        uint32_t width, height;
        bool accepted;
    };
    // The repeated 1920 x 1080 is accepted without a second published width. Zero and 16385 are
    // refused, while 16384 is still accepted.
    const Case cases[] = {{1920, 1080, true}, {1920, 1080, true}, {0, 1080, false},
                          {16385, 8, false},  {16384, 1, true},   {800, 600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Cleared per case so that Contains sees only this size change's messages.
        log.Clear();
        renderer.FrameBufferSizeSet(c.width, c.height);
        EXPECT_EQ(log.Contains("JXDX11Scene::CreateShaderResourceView failed! CreateTexture2D 0x80070057"),
                  !c.accepted);
        // A refused size leaves the staging width at 0, not at the previous size.
        EXPECT_EQ(renderer.StagingGet().WidthGet(), c.accepted ? c.width : 0u);
    }
    EXPECT_EQ(widths, (std::vector<std::string>{"1920", "16384", "800"}));

    log.Clear();
    const uint8_t pixel[4] = {1, 2, 3, 4};
    // Right and bottom are exclusive: 801 passes the 800-pixel width by one.
    const int32_t outside[4] = {799, 599, 801, 600};
    renderer.FrameBufferPartialUpdate(pixel, 4, outside, 0);
    EXPECT_TRUE(log.Contains("JXDX11Scene::UpdateContent failed! Invalid parameters"));
    // A null buffer is reported by the renderer's own check, with a different message from the
    // invalid rectangle.
    renderer.FrameBufferPartialUpdate(nullptr, 4, outside, 0);
    EXPECT_TRUE(log.Contains("JXRendererD3D11::FrameBufferPartialUpdate failed! pBuffer("));
    // The last pixel exactly, ending at the frame buffer's width and height.
    const int32_t last[4] = {799, 599, 800, 600};
    log.Clear();
    renderer.FrameBufferPartialUpdate(pixel, 4, last, 0);
    EXPECT_TRUE(log.Messages().empty());
    // Bytes 1, 2, 3, 4 read back with the first byte as the lowest, so 0x04030201.
    EXPECT_EQ(renderer.StagingGet().PixelGet(799, 599), 0x04030201u);
}

} // namespace
