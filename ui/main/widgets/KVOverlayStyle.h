// The look of the panels over the picture: a dark translucent rounded panel with a thin light edge,
// white text and white icons, whatever the desktop's palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QWidget;

// The panels' fill and edge: a dark grey that stands off the black bands beside the picture, and a thin
// light line that stands off the picture.
QColor KVOverlayPanelColor();
QColor KVOverlayEdgeColor();

// Styles the panel and everything in it (labels, tool buttons and their checked state).
void KVOverlayStyleApply(QWidget* panel);

// The theme icon drawn from its variant for that size at every scale: a theme's larger variants are
// often full-colour pictures, which would not read as the same symbol (nor tint) on a HiDPI screen.
QIcon KVThemeIconAtSize(const QString& themeName, int size);

// The theme icon of that name (its 22-pixel variant) drawn in one colour (white by default), sharp at every
// scale: theme icons are drawn for light backgrounds, which the overlays are not.
QIcon KVOverlayIcon(const QString& themeName, const QColor& color = Qt::white);
// Any icon drawn in one colour.
QIcon KVIconTinted(const QIcon& icon, const QColor& color);

// A font of the same size whose digits all have one width, so changing values do not jitter.
QFont KVOverlayDigitsFont(const QFont& base);
