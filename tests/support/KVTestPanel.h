// What a renderer's panel shows, read back in device pixels: the OpenGL panel's framebuffer, or the raster
// panel painted into an image.
#pragma once

#include "engine/render/KVSwapChainPanel.h"

#include <QImage>
#include <QOpenGLWidget>
#include <QPixmap>

#include <ostream>

inline QImage KVTestPanelGrab(KVSwapChainPanel* panel) {
    if (QOpenGLWidget* surface = panel->GlSurfaceGet())
        return surface->grabFramebuffer();
    return panel->grab().toImage();
}

// Test names and messages say "gl" or "raster".
inline void PrintTo(KVPanelKind kind, std::ostream* os) {
    *os << (kind == KVPanelKind::Gl ? "gl" : "raster");
}
