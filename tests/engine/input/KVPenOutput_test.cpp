// test-labels: ui
#include "engine/input/KVPenOutput.h"
#include "support/KVTestInputRecorder.h"
#include "support/KVTestInputRenderer.h"
#include "support/KVUiTestApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The picture fills 960 x 540 panel units from the origin and shows 1920 x 1080 pixels.
TEST(KVPenOutputTest, EveryPenEventReportsTheLatestKnownState) {
    // The recorder captures every pen report the output sends during the test.
    KVTestInputRecorder recorder;
    auto renderer = std::make_shared<KVTestInputRenderer>();
    // The test renderer supplies the picture described above, so panel units scale by 2 into
    // pixels. For example, 406.2 becomes 812.4 and 150.45 becomes 300.9.
    auto output = std::make_unique<KVPenOutput>(renderer);
    enum Op { Move, Press, Release, Wheel };
    struct Step {
        const char* Name;
        Op What;
        float X, Y;
        bool InRange;
        float Pressure;
        // Expected report (none for the wheel).
        float ReportX, ReportY, ReportPressure;
        uint32_t Width;
        uint8_t Contact;
    };
    // A first move off the picture reports all zeros, including width 0. A press off the picture
    // (x 2000) repeats the last on-picture state, 812.4,300.9 with pressure 0.5, instead of its
    // own 0.9. A later move keeps contact 1 and takes the new pressure 0.7.
    const Step steps[] = {
        {"first move off the picture: zeros", Move, -10, 5, true, 0.2f, 0, 0, 0, 0, 0},
        {"hovering", Move, 100, 50, true, 0, 200, 100, 0, 1920, 0},
        {"touching", Press, 406.2f, 150.45f, true, 0.5f, 812.4f, 300.9f, 0.5f, 1920, 1},
        {"a wheel is ignored", Wheel, 0, 0, true, 0, 0, 0, 0, 0, 0},
        {"pressed again off the picture: last state", Press, 2000, 5, true, 0.9f, 812.4f, 300.9f, 0.5f, 1920,
         1},
        {"moving on keeps the contact", Move, 10, 10, true, 0.7f, 20, 20, 0.7f, 1920, 1},
        {"lifted", Release, 10, 10, true, 0, 20, 20, 0, 1920, 0},
    };
    for (const Step& s : steps) {
        recorder.Clear();
        KVPointerEventArgs args;
        args.Point.DeviceType = KVPointerDeviceType::Pen;
        args.Point.Position = {s.X, s.Y};
        args.Point.IsInRange = s.InRange;
        args.Point.Pressure = s.Pressure;
        args.Point.XTilt = 12;
        args.Point.YTilt = -3;
        // Each step calls exactly one handler. The Release step goes through OnPointerCanceled, so
        // the check is that a cancel lifts the pen with contact 0.
        switch (s.What) {
        case Move:
            output->OnPointerMoved(args);
            break;
        case Press:
            output->OnPointerPressed(args);
            break;
        case Release:
            output->OnPointerCanceled(args);
            break;
        case Wheel:
            output->OnPointerWheelChanged(args);
            EXPECT_TRUE(recorder.Pen.empty()) << s.Name;
            // A wheel sends no report, so the report checks are skipped for this step.
            continue;
        }
        ASSERT_EQ(recorder.Pen.size(), 1u) << s.Name;
        const KVPenInput& r = recorder.Pen[0];
        EXPECT_FLOAT_EQ(r.X, s.ReportX) << s.Name;
        EXPECT_FLOAT_EQ(r.Y, s.ReportY) << s.Name;
        EXPECT_FLOAT_EQ(r.Pressure, s.ReportPressure) << s.Name;
        EXPECT_EQ(r.ResolutionWidth, s.Width) << s.Name;
        EXPECT_EQ(r.Contact, s.Contact) << s.Name;
        // Width 0 marks the all-zero report, where InRange and tilt are not checked.
        if (s.Width != 0) {
            EXPECT_EQ(r.InRange, 1) << s.Name;
            EXPECT_FLOAT_EQ(r.XTilt, 12) << s.Name;
        }
    }

    // A pen still touching when the output goes is lifted.
    KVPointerEventArgs press;
    // The press sets only the position, 50,50, which scales to 100,100 in pixels.
    press.Point.Position = {50, 50};
    output->OnPointerPressed(press);
    recorder.Clear();
    // Destroying the output while the pen is down sends a final report with contact 0 at the last
    // position, x 100.
    output.reset();
    ASSERT_EQ(recorder.Pen.size(), 1u);
    EXPECT_EQ(recorder.Pen[0].Contact, 0);
    EXPECT_FLOAT_EQ(recorder.Pen[0].X, 100);
}

} // namespace
