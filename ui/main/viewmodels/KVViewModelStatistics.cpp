/*
 * Gathers the engine values shown by the statistics panel and ties each one to a text setter. For
 * collects pointers into the display link's receiver, its stream and the renderer. Follow stores
 * them and subscribes each non-null one with a foreground callback, which hands the reported text
 * to PrivateFeed and on to a setter that notifies only on change. FollowStop unsubscribes that
 * same stored set and then forgets it, so it only has something to undo after a Follow.
 */
#include "ui/main/viewmodels/KVViewModelStatistics.h"

#include "core/net/KVNetSocketStream.h"
#include "core/protocol/KVNetProtocol.h"
#include "core/uibridge/KVUiForegroundCallback.h"
#include "engine/render/JXRendererD3DBase.h"

// Every pointer addresses a member of the receiver singleton, its stream or the given renderer,
// and none is left null here. The sources therefore stay valid only as long as those objects do.
KVStatisticsSources KVStatisticsSources::For(JXRendererD3DBase& renderer) {
    KVTaskLoopedNetReceiver& receiver = KVTaskLoopedNetReceiver::GetInstance();
    KVNetSocketStream& stream = receiver.NetSocketStreamGet();
    KVStatisticsSources sources;
    sources.IpLocal = &stream.LocalAddress();
    sources.IpRemote = &stream.RemoteAddress();
    sources.Sent = &stream.SentPacketCount();
    sources.Received = &receiver.ReceivedPacketCount();
    sources.EncodingType = &receiver.LastCompression();
    sources.ResolutionX = &renderer.FrameBufferWidth;
    sources.ResolutionY = &renderer.FrameBufferHeight;
    sources.Fps = &renderer.FramesPerSecond;
    return sources;
}

KVViewModelStatistics::KVViewModelStatistics(QObject* parent) : QObject(parent) {}

KVViewModelStatistics::~KVViewModelStatistics() {
    // Reports already posted find the view model gone. The sources keep a subscriber that does nothing:
    // the renderer's may be gone by now, so they are not touched here.
    LifetimeEnd();
}

// Comparing first keeps repeated reports of an unchanged value from raising PropertyChanged. The
// name arrives as a literal and is turned into the property's name string only when a notification
// is actually sent.
void KVViewModelStatistics::PrivateSet(QString& field, const QString& value, const char* name) {
    if (field == value)
        return;
    field = value;
    emit PropertyChanged(QString::fromLatin1(name));
}

void KVViewModelStatistics::IpLocalSet(const QString& value) {
    PrivateSet(m_IpLocal, value, "IpLocal");
}

void KVViewModelStatistics::IpRemoteSet(const QString& value) {
    PrivateSet(m_IpRemote, value, "IpRemote");
}

void KVViewModelStatistics::ResolutionXSet(const QString& value) {
    PrivateSet(m_ResolutionX, value, "ResolutionX");
}

void KVViewModelStatistics::ResolutionYSet(const QString& value) {
    PrivateSet(m_ResolutionY, value, "ResolutionY");
}

void KVViewModelStatistics::FpsSet(const QString& value) {
    PrivateSet(m_Fps, value, "Fps");
}

void KVViewModelStatistics::SentSet(const QString& value) {
    PrivateSet(m_Sent, value, "Sent");
}

void KVViewModelStatistics::ReceivedSet(const QString& value) {
    PrivateSet(m_Received, value, "Received");
}

void KVViewModelStatistics::EncodingTypeSet(const QString& value) {
    PrivateSet(m_EncodingType, value, "EncodingType");
}

void KVViewModelStatistics::Follow(const KVStatisticsSources& sources) {
    // Stored before any subscription so that FollowStop later reaches exactly these sources.
    m_Sources = sources;
    using Self = KVViewModelStatistics;
    // Null sources are skipped, so a caller may follow only some of the eight.
    auto follow = [this](auto* source, auto callback) {
        if (source != nullptr)
            source->SubscribeAndNotify(std::move(callback));
    };
    follow(sources.IpLocal, make_foreground_callback(this, &Self::PrivateFeed<&Self::IpLocalSet>));
    follow(sources.IpRemote, make_foreground_callback(this, &Self::PrivateFeed<&Self::IpRemoteSet>));
    follow(sources.Sent, make_foreground_callback(this, &Self::PrivateFeed<&Self::SentSet>));
    follow(sources.Received, make_foreground_callback(this, &Self::PrivateFeed<&Self::ReceivedSet>));
    if (sources.EncodingType != nullptr) {
        // Its report is the statistics text of the compression, so the first one is made here.
        auto callback = make_foreground_callback(this, &Self::PrivateFeed<&Self::EncodingTypeSet>);
        sources.EncodingType->Subscribe(callback);
        // The first text goes through the same foreground callback as every later report, so it
        // reaches EncodingTypeSet by the same path.
        callback(KVUtilCompressionTypeTextGet(sources.EncodingType->Get().Type));
    }
    follow(sources.ResolutionX, make_foreground_callback(this, &Self::PrivateFeed<&Self::ResolutionXSet>));
    follow(sources.ResolutionY, make_foreground_callback(this, &Self::PrivateFeed<&Self::ResolutionYSet>));
    follow(sources.Fps, make_foreground_callback(this, &Self::PrivateFeed<&Self::FpsSet>));
}

void KVViewModelStatistics::FollowStop() {
    // Null entries, as before any Follow or after an earlier FollowStop, are passed over, so
    // calling this twice does nothing the second time.
    auto stop = [](auto* source) {
        if (source != nullptr)
            source->Unsubscribe();
    };
    stop(m_Sources.IpLocal);
    stop(m_Sources.IpRemote);
    stop(m_Sources.Sent);
    stop(m_Sources.Received);
    stop(m_Sources.EncodingType);
    stop(m_Sources.ResolutionX);
    stop(m_Sources.ResolutionY);
    stop(m_Sources.Fps);
    // Stopped sources are not touched again (their owner may go before the view model does).
    m_Sources = {};
}
