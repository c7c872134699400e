#include "engine/input/KVKeyHub.h"
#include <QWidget>
KVKeyHub* KVKeyHub::For(QWidget* w) { static KVKeyHub* h = nullptr; if (!h) h = new KVKeyHub(w->window()); return h; }
KVKeyHub::KVKeyHub(QWidget* window) : QObject(window) {}
uint64_t KVKeyHub::AcceleratorKeyActivatedAdd(Handler h) { m_Handlers.Add(m_NextToken, std::move(h)); return m_NextToken++; }
void KVKeyHub::Remove(uint64_t t) { m_Handlers.Remove(t); }
bool KVKeyHub::eventFilter(QObject*, QEvent*) { return false; }
