/*
 * Picks the OpenGL or the raster panel. A KV_RENDERER value of gl or raster, in any case, decides
 * alone. Otherwise a probe reports the GL renderer string: no string or a software rasteriser
 * picks raster. The real probe makes one offscreen context per process and keeps its answer, and
 * ForNewPanel joins both and logs the reason.
 */
#include "engine/render/KVPanelChoice.h"

#include "core/log/KVLog.h"
#include "engine/render/KVSwapChainPanel.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

std::string Lower(std::string text) {
    // Each byte goes through unsigned char first, as std::tolower needs a non-negative value.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

KVPanelChoice KVPanelChoice::Choose(const char* overrideValue, const Probe& probe) {
    // A null value and an empty one both leave forced empty, so neither adds the unknown-value
    // note.
    const std::string forced = overrideValue != nullptr ? Lower(overrideValue) : std::string();
    if (forced == "gl")
        return {KVPanelKind::Gl, "KV_RENDERER=gl"};
    if (forced == "raster")
        return {KVPanelKind::Raster, "KV_RENDERER=raster"};
    std::string unknown;
    // The unrecognised value keeps its own spelling and prefixes whatever reason the probe then
    // gives.
    if (!forced.empty())
        unknown = "KV_RENDERER=" + std::string(overrideValue) + " is neither gl nor raster; ";
    // A missing probe counts as no context, so raster is chosen.
    const std::optional<std::string> renderer = probe ? probe() : std::nullopt;
    if (!renderer)
        return {KVPanelKind::Raster, unknown + "no OpenGL 3.3 core context can be made"};
    const std::string name = Lower(*renderer);
    constexpr std::array<std::string_view, 3> kSoftware = {"llvmpipe", "softpipe", "swrast"};
    // A substring match on the lowered name, so any renderer string that contains one of these
    // names picks raster.
    for (const std::string_view software : kSoftware) {
        if (name.find(software) != std::string::npos)
            return {KVPanelKind::Raster,
                    unknown + "GL_RENDERER \"" + *renderer + "\" is a software rasteriser"};
    }
    return {KVPanelKind::Gl, unknown + "GL_RENDERER \"" + *renderer + "\""};
}

std::optional<std::string> KVPanelChoice::GlRendererProbe() {
    static std::once_flag once;
    static std::optional<std::string> result;
    // Later callers get the first run's answer; a failed first probe stays failed for the whole
    // process.
    std::call_once(once, [] {
        QOffscreenSurface surface;
        surface.setFormat(KVSwapChainPanel::SurfaceFormat());
        surface.create();
        QOpenGLContext context;
        context.setFormat(KVSwapChainPanel::SurfaceFormat());
        if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
            return;
        // A context of an older version than asked for cannot run the panel's shaders.
        if (context.format().version() < qMakePair(3, 3)) {
            context.doneCurrent();
            return;
        }
        const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        // A null string still means a context was made: the empty name matches no software name
        // and chooses GL.
        result = text != nullptr ? std::string(text) : std::string();
        context.doneCurrent();
    });
    return result;
}

KVPanelKind KVPanelChoice::ForNewPanel() {
    const KVPanelChoice choice = Choose(std::getenv("KV_RENDERER"), &GlRendererProbe);
    // Printed like an error: it says how every picture of this run is drawn.
    KVLog(KV_LOG_ERROR | KV_LOG_TRACE, "KVSwapChainPanel: the %s panel (%s)\n",
          choice.Kind == KVPanelKind::Raster ? "raster" : "OpenGL", choice.Reason.c_str());
    return choice.Kind;
}
