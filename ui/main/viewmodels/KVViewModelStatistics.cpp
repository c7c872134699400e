#include "ui/main/viewmodels/KVViewModelStatistics.h"
KVStatisticsSources KVStatisticsSources::For(JXRendererD3DBase&) { return {}; }
KVViewModelStatistics::KVViewModelStatistics(QObject* p) : QObject(p) {}
KVViewModelStatistics::~KVViewModelStatistics() {}
void KVViewModelStatistics::Follow(const KVStatisticsSources&) {}
void KVViewModelStatistics::FollowStop() {}
void KVViewModelStatistics::IpLocalSet(const QString& v) { if (v == m_IpLocal) return; m_IpLocal = v; emit PropertyChanged("IpLocal"); }
void KVViewModelStatistics::IpRemoteSet(const QString& v) { if (v == m_IpRemote) return; m_IpRemote = v; emit PropertyChanged("IpRemote"); }
void KVViewModelStatistics::ResolutionXSet(const QString& v) { if (v == m_ResolutionX) return; m_ResolutionX = v; emit PropertyChanged("ResolutionX"); }
void KVViewModelStatistics::ResolutionYSet(const QString& v) { if (v == m_ResolutionY) return; m_ResolutionY = v; emit PropertyChanged("ResolutionY"); }
void KVViewModelStatistics::FpsSet(const QString& v) { if (v == m_Fps) return; m_Fps = v; emit PropertyChanged("Fps"); }
void KVViewModelStatistics::SentSet(const QString& v) { if (v == m_Sent) return; m_Sent = v; emit PropertyChanged("Sent"); }
void KVViewModelStatistics::ReceivedSet(const QString& v) { if (v == m_Received) return; m_Received = v; emit PropertyChanged("Received"); }
void KVViewModelStatistics::EncodingTypeSet(const QString& v) { if (v == m_EncodingType) return; m_EncodingType = v; emit PropertyChanged("EncodingType"); }
