// The eight texts of the display page's statistics panel. It computes nothing: while followed, each text
// is fed by an observable value of the engine through a foreground callback, so the threads that change
// the values never touch the user interface. Setters notify only when the text changes. UI thread only.
#pragma once

#include "core/session/KVTaskLoopedNetReceiver.h"
#include "core/uibridge/KVObservableValue.h"
#include "core/uibridge/KVUiLifetime.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

class JXRendererD3DBase;

// What the panel follows; every pointer must stay valid while followed.
struct KVStatisticsSources {
    KVObservableValue<KVIpv4SocketAddress>* IpLocal = nullptr;
    KVObservableValue<KVIpv4SocketAddress>* IpRemote = nullptr;
    KVObservableValue<uint64_t>* Sent = nullptr;
    KVObservableValue<uint64_t>* Received = nullptr;
    KVObservableValue<KVCompressionValue>* EncodingType = nullptr;
    KVObservableValue<uint32_t>* ResolutionX = nullptr;
    KVObservableValue<uint32_t>* ResolutionY = nullptr;
    KVObservableValue<uint32_t>* Fps = nullptr;

    // The display link's stream and receiver, and the renderer's frame-buffer size and rate.
    static KVStatisticsSources For(JXRendererD3DBase& renderer);
};

class KVViewModelStatistics : public QObject, public KVUiLifetime {
    Q_OBJECT
    Q_PROPERTY(QString IpLocal READ IpLocal WRITE IpLocalSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString IpRemote READ IpRemote WRITE IpRemoteSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString ResolutionX READ ResolutionX WRITE ResolutionXSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString ResolutionY READ ResolutionY WRITE ResolutionYSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString Fps READ Fps WRITE FpsSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString Sent READ Sent WRITE SentSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString Received READ Received WRITE ReceivedSet NOTIFY PropertyChanged)
    Q_PROPERTY(QString EncodingType READ EncodingType WRITE EncodingTypeSet NOTIFY PropertyChanged)

public:
    explicit KVViewModelStatistics(QObject* parent = nullptr);
    ~KVViewModelStatistics() override;

    QString IpLocal() const { return m_IpLocal; }
    void IpLocalSet(const QString& value);
    QString IpRemote() const { return m_IpRemote; }
    void IpRemoteSet(const QString& value);
    QString ResolutionX() const { return m_ResolutionX; }
    void ResolutionXSet(const QString& value);
    QString ResolutionY() const { return m_ResolutionY; }
    void ResolutionYSet(const QString& value);
    QString Fps() const { return m_Fps; }
    void FpsSet(const QString& value);
    QString Sent() const { return m_Sent; }
    void SentSet(const QString& value);
    QString Received() const { return m_Received; }
    void ReceivedSet(const QString& value);
    QString EncodingType() const { return m_EncodingType; }
    void EncodingTypeSet(const QString& value);

    // Subscribes to the eight sources (replacing their earlier subscribers); each reports its present
    // value once, posted like every later report. Following again with the same sources does no harm.
    void Follow(const KVStatisticsSources& sources);
    // Unsubscribes from the sources last followed; the texts stay.
    void FollowStop();

signals:
    // The name of the property that changed.
    void PropertyChanged(const QString& name);

private:
    // The form the sources report in, passed on to a setter on the UI thread.
    template <void (KVViewModelStatistics::*Setter)(const QString&)>
    void PrivateFeed(const std::string& text) {
        (this->*Setter)(QString::fromStdString(text));
    }
    // Stores and notifies when the text differs.
    void PrivateSet(QString& field, const QString& value, const char* name);

    KVStatisticsSources m_Sources;
    QString m_IpLocal;
    QString m_IpRemote;
    QString m_ResolutionX;
    QString m_ResolutionY;
    QString m_Fps;
    QString m_Sent;
    QString m_Received;
    QString m_EncodingType;
};
