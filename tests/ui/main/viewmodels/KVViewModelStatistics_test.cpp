// test-labels: ui
#include "core/protocol/KVPacketHeader.h"
#include "engine/render/JXRendererD3D11.h"
#include "support/KVUiTestApp.h"
#include "ui/main/viewmodels/KVViewModelStatistics.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Test-owned sources in place of the receiver's and the renderer's.
struct Sources {
    KVObservableValue<KVIpv4SocketAddress> IpLocal, IpRemote;
    KVObservableValue<uint64_t> Sent, Received;
    KVObservableValue<KVCompressionValue> EncodingType;
    KVObservableValue<uint32_t> ResolutionX, ResolutionY, Fps;

    KVStatisticsSources Get() {
        KVStatisticsSources s;
        s.IpLocal = &IpLocal;
        s.IpRemote = &IpRemote;
        s.Sent = &Sent;
        s.Received = &Received;
        s.EncodingType = &EncodingType;
        s.ResolutionX = &ResolutionX;
        s.ResolutionY = &ResolutionY;
        s.Fps = &Fps;
        return s;
    }
};

std::vector<QString> Names(const QSignalSpy& spy) {
    std::vector<QString> names;
    for (const QList<QVariant>& call : spy)
        names.push_back(call.at(0).toString());
    return names;
}

QString Text(const KVViewModelStatistics& vm, const char* name) {
    return vm.property(name).toString();
}

// Checks that Follow queues one report per source, and that values set before Follow arrive only
// after the event loop runs.
TEST(KVViewModelStatistics, FollowingReportsEachSourcesValueOnceEventsRun) {
    Sources sources;
    sources.IpRemote.Set({0xC0A80114u, 28252});
    sources.EncodingType.Set({KV_COMPRESSION_H264});
    sources.ResolutionX.Set(1920);
    KVViewModelStatistics vm;
    QSignalSpy spy(&vm, &KVViewModelStatistics::PropertyChanged);

    vm.Follow(sources.Get());
    // Follow emits nothing itself, because the reports are posted to the UI thread's event queue.
    EXPECT_EQ(spy.count(), 0) << "reports are posted, never delivered on the spot";
    // Running the posted events delivers all eight reports.
    KVUiTestApp::Flush();

    // The order here is the order the spy must record, one entry per source; the H264 compression
    // value is expected to read "Hardware".
    const std::vector<std::pair<const char*, QString>> expected = {
        {"IpLocal", "0.0.0.0:0"},
        {"IpRemote", "192.168.1.20:28252"},
        {"Sent", "0"},
        {"Received", "0"},
        {"EncodingType", "Hardware"},
        {"ResolutionX", "1920"},
        {"ResolutionY", "0"},
        {"Fps", "0"},
    };
    std::vector<QString> order;
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(Text(vm, name), text) << name;
        order.push_back(name);
    }
    EXPECT_EQ(Names(spy), order);

    // Following again does no harm: the same values change nothing.
    vm.Follow(sources.Get());
    // The count stays at eight after a second Follow and flush, because the re-reported values
    // equal the current texts and the setters stay silent.
    KVUiTestApp::Flush();
    EXPECT_EQ(spy.count(), 8);

    // Two sets before one flush: only the later one, JPEG, must be visible afterwards, and it
    // reads "Software".
    sources.EncodingType.Set({KV_COMPRESSION_OFF});
    sources.EncodingType.Set({KV_COMPRESSION_JPEG});
    sources.Fps.Set(60);
    KVUiTestApp::Flush();
    EXPECT_EQ(vm.EncodingType(), "Software");
    EXPECT_EQ(vm.Fps(), "60");
}

// Per property, the calls below must give exactly three notifications: "12", "1é" and "". The
// initial null, the repeated "12" and the final null each equal the current text.
TEST(KVViewModelStatistics, SettersNotifyOnlyWhenTheTextChanges) {
    KVViewModelStatistics vm;
    QSignalSpy spy(&vm, &KVViewModelStatistics::PropertyChanged);
    const char* names[] = {"IpLocal", "IpRemote", "ResolutionX", "ResolutionY",
                           "Fps",     "Sent",     "Received",    "EncodingType"};
    for (const char* name : names) {
        spy.clear();
        // A null QString compares equal to the empty starting text, so nothing is emitted.
        vm.setProperty(name, QString()); // absent equals empty: no change
        vm.setProperty(name, QStringLiteral("12"));
        vm.setProperty(name, QStringLiteral("12"));
        // This has the same length as "12" but one differing UTF-16 unit, so the setter must
        // compare contents to report it.
        vm.setProperty(name, QStringLiteral("1\u00E9")); // same length, one unit differs
        vm.setProperty(name, QStringLiteral(""));
        // An empty string and a null one compare equal, so this emits nothing and the text stays
        // empty.
        vm.setProperty(name, QString());
        EXPECT_EQ(Names(spy), (std::vector<QString>{name, name, name})) << name;
        EXPECT_EQ(Text(vm, name), QString()) << name;
    }
}

// Sets 200 values from a worker thread and expects each one to reach the UI thread as its own
// notification, in the order set, with none merged.
TEST(KVViewModelStatistics, WorkerReportsArriveOnTheUiThreadInOrder) {
    Sources sources;
    KVViewModelStatistics vm;
    vm.Follow(sources.Get());
    KVUiTestApp::Flush();
    std::vector<QString> sent;
    // With vm as the context object the lambda runs on vm's thread, recording the Sent text at
    // each notification.
    QObject::connect(&vm, &KVViewModelStatistics::PropertyChanged, &vm, [&](const QString& name) {
        if (name == "Sent")
            sent.push_back(vm.Sent());
    });

    std::thread worker([&] {
        for (uint64_t i = 1; i <= 200; ++i)
            sources.Sent.Set(i);
    });
    // Joining before any events run means all 200 reports are queued while the UI thread is idle.
    worker.join();
    EXPECT_EQ(vm.Sent(), "0") << "nothing reaches the property before the UI thread runs the posts";
    ASSERT_TRUE(KVUiTestApp::WaitUntil([&] { return vm.Sent() == "200"; }));
    ASSERT_EQ(sent.size(), 200u);
    // The i-th notification must carry i+1, so sent[0] is "1" and sent[199] is "200".
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], QString::number(i + 1));
}

// After FollowStop, later source changes must neither emit nor alter texts, and the values
// reported before stopping remain.
TEST(KVViewModelStatistics, AfterFollowStopNothingChangesAndTheTextsStay) {
    Sources sources;
    KVViewModelStatistics vm;
    vm.Follow(sources.Get());
    sources.Sent.Set(3);
    sources.Received.Set(4);
    // Flushing before FollowStop lets the reports of 3 and 4 land first.
    KVUiTestApp::Flush();
    vm.FollowStop();
    // The spy is created after the stop, so it counts only later notifications.
    QSignalSpy spy(&vm, &KVViewModelStatistics::PropertyChanged);

    sources.Sent.Set(30);
    sources.Received.Set(40);
    sources.IpLocal.Set({0x7F000001u, 1});
    sources.EncodingType.Set({KV_COMPRESSION_JPEG});
    sources.Fps.Set(99);
    KVUiTestApp::Flush();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(vm.Sent(), "3");
    EXPECT_EQ(vm.Received(), "4");
    EXPECT_EQ(vm.IpLocal(), "0.0.0.0:0");
    // EncodingType keeps its default "Off" text because the JPEG set came after stopping.
    EXPECT_EQ(vm.EncodingType(), "Off");
}

// Reports queued from a worker while the view model lives must be dropped once it is deleted.
TEST(KVViewModelStatistics, ReportsPendingWhenTheViewModelGoesAreDropped) {
    Sources sources;
    int delivered = 0;
    {
        QObject observer;
        auto* vm = new KVViewModelStatistics;
        // The observer outlives vm and is the connection's context, so any delivery after the
        // delete would be counted.
        QObject::connect(vm, &KVViewModelStatistics::PropertyChanged, &observer, [&] { ++delivered; });
        vm->Follow(sources.Get());
        std::thread worker([&] {
            for (uint32_t i = 1; i <= 50; ++i)
                sources.Fps.Set(i);
        });
        worker.join();
        // All 50 Fps reports are still pending when vm is deleted; none may reach it.
        delete vm;
        KVUiTestApp::Flush();
    }
    EXPECT_EQ(delivered, 0);
    // The sources still hold the dead view model's subscriber; reporting through it does nothing.
    sources.Fps.Set(7);
    KVUiTestApp::Flush();
    EXPECT_EQ(delivered, 0);
}

// For takes the network values from the receiver singleton and the frame values from the given
// renderer; the checks compare addresses, not values.
TEST(KVViewModelStatistics, SourcesForARendererAreTheDisplayLinksAndTheRenderers) {
    JXRendererD3D11 renderer;
    const KVStatisticsSources s = KVStatisticsSources::For(renderer);
    KVTaskLoopedNetReceiver& receiver = KVTaskLoopedNetReceiver::GetInstance();
    EXPECT_EQ(s.IpLocal, &receiver.NetSocketStreamGet().LocalAddress());
    EXPECT_EQ(s.IpRemote, &receiver.NetSocketStreamGet().RemoteAddress());
    EXPECT_EQ(s.Sent, &receiver.NetSocketStreamGet().SentPacketCount());
    EXPECT_EQ(s.Received, &receiver.ReceivedPacketCount());
    EXPECT_EQ(s.EncodingType, &receiver.LastCompression());
    EXPECT_EQ(s.ResolutionX, &renderer.FrameBufferWidth);
    EXPECT_EQ(s.ResolutionY, &renderer.FrameBufferHeight);
    EXPECT_EQ(s.Fps, &renderer.FramesPerSecond);
}

} // namespace
