/*
 * A small widget that draws each UTF-16 unit of its glyph string as a theme icon, in a row,
 * mapping code points to freedesktop icon names through the table. The setters repaint, and a
 * change of text or size also asks the layout to measure again, since sizeHint derives the width
 * from the number of units.
 */
#include "ui/main/widgets/KVFontIcon.h"

#include "ui/main/widgets/KVOverlayStyle.h"

#include <QIcon>
#include <QPainter>

#include <algorithm>

namespace {

// Between two icons, in logical pixels.
constexpr int kSpacing = 2;

struct GlyphIcon {
    char16_t CodePoint;
    const char* Name;
};

// Names of the freedesktop naming scheme, drawn in the text colour by breeze and breeze-dark alike.
constexpr GlyphIcon kGlyphIcons[] = {
    {u'\uE815', "input-touchscreen"},
    {u'\uE962', "input-mouse"},
    {u'\uE72A', "go-next"},
    {u'\uE711', "window-close"},
    // The settings entries.
    {u'\uE835', "archive-insert"},
    {u'\uE1D9', "computer"},
    {u'\uE767', "audio-volume-high"},
    {u'\uE8AF', "input-keyboard"},
    {u'\uED5C', "network-connect"},
    {u'\uED10', "edit-reset"},
};

} // namespace

KVFontIcon::KVFontIcon(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widget below, and the fixed policy makes layouts keep exactly the
    // size hint.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KVFontIcon::GlyphSet(const QString& glyph) {
    if (glyph == m_Glyph)
        return;
    m_Glyph = glyph;
    updateGeometry();
    update();
}

void KVFontIcon::IconSizeSet(int size) {
    // Sizes below one are raised to one.
    size = std::max(size, 1);
    if (size == m_IconSize)
        return;
    m_IconSize = size;
    updateGeometry();
    update();
}

QSize KVFontIcon::sizeHint() const {
    const int count = static_cast<int>(m_Glyph.size());
    // For example, three units at size 16 give 3 x 16 + 2 x 2 = 52 wide and 16 high, while an
    // empty string gives zero width.
    const int width = count == 0 ? 0 : count * m_IconSize + (count - 1) * kSpacing;
    return QSize(width, m_IconSize);
}

QString KVFontIcon::IconNameFor(char16_t codePoint) {
    for (const GlyphIcon& icon : kGlyphIcons)
        if (icon.CodePoint == codePoint)
            return QString::fromLatin1(icon.Name);
    return QString();
}

void KVFontIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    // Centred vertically: a height of 24 with an icon size of 16 puts the top at 4.
    const int top = (height() - m_IconSize) / 2;
    int left = 0;
    for (const QChar unit : m_Glyph) {
        const QString name = IconNameFor(unit.unicode());
        if (!name.isEmpty()) {
            QIcon icon = KVThemeIconAtSize(name, m_IconSize);
            // The cross keeps its own colour: it says "off" on any background.
            if (m_Tint.isValid() && unit.unicode() != 0xE711)
                icon = KVIconTinted(icon, m_Tint);
            icon.paint(&painter, QRect(left, top, m_IconSize, m_IconSize), Qt::AlignCenter, mode);
        }
        // Advances even for a unit with no table entry, leaving a blank slot of the same width.
        left += m_IconSize + kSpacing;
    }
}

void KVFontIcon::TintSet(const QColor& color) {
    // No comparison here: every call repaints, and an invalid colour turns tinting off.
    m_Tint = color;
    update();
}
