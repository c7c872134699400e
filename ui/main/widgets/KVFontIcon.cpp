#include "ui/main/widgets/KVFontIcon.h"
KVFontIcon::KVFontIcon(QWidget* p) : QWidget(p) {}
void KVFontIcon::GlyphSet(const QString& g) { m_Glyph = g; }
QSize KVFontIcon::sizeHint() const { return QSize(16, 16); }
void KVFontIcon::paintEvent(QPaintEvent*) {}
void KVFontIcon::IconSizeSet(int s) { m_IconSize = s; }
