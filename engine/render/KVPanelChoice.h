// Which panel the renderer draws in: the OpenGL panel where a hardware GL driver exists, the raster panel
// (QPainter on the staging buffer) where GL is a software rasteriser, which draws textured quads several
// times slower than QPainter copies pixels, or where no GL context can be made at all.
#pragma once

#include <functional>
#include <optional>
#include <string>

enum class KVPanelKind { Gl, Raster };

struct KVPanelChoice {
    KVPanelKind Kind = KVPanelKind::Gl;
    // For the log: what decided it.
    std::string Reason;

    // The GL renderer string of a context made in the panel's format; none when no context can be made.
    using Probe = std::function<std::optional<std::string>()>;

    // overrideValue: KV_RENDERER's value ("gl" or "raster"; null or anything else: the probe decides).
    // The probe runs only when the override does not decide.
    static KVPanelChoice Choose(const char* overrideValue, const Probe& probe);

    // GUI thread: the real probe (an offscreen surface and a context, no widget), run once per process.
    static std::optional<std::string> GlRendererProbe();

    // GUI thread: the choice for a new panel from KV_RENDERER and the real probe, logged in one line.
    static KVPanelKind ForNewPanel();
};
