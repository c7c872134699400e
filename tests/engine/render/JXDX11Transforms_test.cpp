// test-labels: unit
// The numbers of the camera and the world transform (the ray pick is tested through the renderer).
#include "engine/render/JXDX11Transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JXDX11Transforms, PartNumbers) {
    JXDX11Transforms t;
    t.Update(JXDX11ViewValues{}, 1920, 1080, 1.0f);
    // Projection: 1 / tan(fov / 2) = 3, the aspect, and the z terms of near 0.01 and far 100 (depth 0 to 1).
    EXPECT_NEAR(t.m_Projection(1, 1), 3.0f, 1e-5f);
    EXPECT_NEAR(t.m_Projection(0, 0), 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(t.m_Projection(2, 2), -1.0001f);
    EXPECT_FLOAT_EQ(t.m_Projection(2, 3), -0.010001f);
    EXPECT_FLOAT_EQ(t.m_Projection(3, 2), -1.0f);
    // View: the eye 1.5125 in front of the origin, looking down -z.
    EXPECT_FLOAT_EQ(t.m_View(2, 3), -1.5125f);
    EXPECT_FLOAT_EQ(t.m_View(0, 0), 1.0f);

    struct Case {
        float width, height, aspect;
        float scaleX, scaleY;
    };
    const Case cases[] = {
        {1920, 1080, 1.0f, 1.0f, 0.5625f},          // wider than the panel: fills its width
        {1080, 1920, 1600.0f / 900.0f, 0.5625f, 1}, // fills the height
        {0, 1080, 1.0f, 1.0f, 1.0f},                // width 0: r = 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in aspect " << c.aspect);
        t.Update(JXDX11ViewValues{}, c.width, c.height, c.aspect);
        EXPECT_NEAR(t.m_World(0, 0), c.scaleX, 1e-5f);
        EXPECT_NEAR(t.m_World(1, 1), c.scaleY, 1e-5f);
    }
    // Height 0: r is infinite (no special case), the picture collapses.
    t.Update(JXDX11ViewValues{}, 1920, 0, 1.0f);
    EXPECT_FLOAT_EQ(t.m_World(1, 1), 0.0f);

    // Order: scale, rotations, then translation, so a pan is not scaled by the zoom.
    JXDX11ViewValues v;
    v.Zoom = 2;
    v.PanX = 0.25f;
    t.Update(v, 1000, 1000, 1.0f);
    EXPECT_FLOAT_EQ(t.m_World(0, 3), 0.25f);
    // The centre at the identity view is the viewport's centre.
    t.Update(JXDX11ViewValues{}, 1000, 1000, 1.0f);
    const QPointF c = t.CenterProject(800, 800);
    EXPECT_NEAR(c.x(), 400, 1e-3);
    EXPECT_NEAR(c.y(), 400, 1e-3);
    float u = 0;
    float w = 0;
    ASSERT_TRUE(t.RayPick(800, 800, 400, 400, &u, &w));
    EXPECT_NEAR(u, 0.5f, 1e-5f);
    EXPECT_NEAR(w, 0.5f, 1e-5f);
}

} // namespace
