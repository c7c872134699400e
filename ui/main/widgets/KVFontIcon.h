// An icon given as a glyph text: a string of icon-font code points (U+E815 touch, U+E962 mouse, U+E72A
// the arrow between them, U+E711 the cross of a disabled input, and the six settings entries). Linux has
// no such font, so each code point is drawn as a theme icon through one table, side by side; an unknown
// code point is drawn as a blank of the same size. It takes no input, so it can sit inside a button.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class KVFontIcon : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Glyph READ GlyphGet WRITE GlyphSet)

public:
    explicit KVFontIcon(QWidget* parent = nullptr);

    QString GlyphGet() const { return m_Glyph; }
    void GlyphSet(const QString& glyph);

    // Draws the icons in one colour (for a dark panel); the cross of a disabled input keeps its own.
    void TintSet(const QColor& color);

    // The edge of one icon in logical pixels (16 by default).
    void IconSizeSet(int size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The theme icon name for one code point; empty for an unknown one.
    static QString IconNameFor(char16_t codePoint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_Glyph;
    int m_IconSize = 16;
    QColor m_Tint;
};
