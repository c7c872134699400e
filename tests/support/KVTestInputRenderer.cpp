/*
 * Maps points between the panel and the frame buffer by a plain scale from the picture's origin;
 * the two methods invert each other.
 */
#include "support/KVTestInputRenderer.h"

KVTestInputRenderer::KVTestInputRenderer(JXPoint pictureOrigin, JXSize pictureSize, JXSize frameBufferSize)
    : PictureOrigin(pictureOrigin), PictureSize(pictureSize), FrameBufferSize(frameBufferSize) {}

bool KVTestInputRenderer::ScreenToFrameBuffer(JXPoint position, JXPoint* frameBufferPosition,
                                              JXSize* frameBufferSize) {
    *frameBufferSize = FrameBufferSize;
    // With the defaults, panel x 480 gives (480 - 0) * 1920 / 960 = 960.
    const float x = (position.X - PictureOrigin.X) * FrameBufferSize.Width / PictureSize.Width;
    const float y = (position.Y - PictureOrigin.Y) * FrameBufferSize.Height / PictureSize.Height;
    // Points left of or above the picture, or at or past its far edge, are outside; the size is
    // still set but the position is not.
    if (x < 0 || y < 0 || x >= FrameBufferSize.Width || y >= FrameBufferSize.Height)
        return false;
    *frameBufferPosition = {x, y};
    return true;
}

JXPoint KVTestInputRenderer::PanelPointOf(float frameBufferX, float frameBufferY) const {
    return {PictureOrigin.X + frameBufferX * PictureSize.Width / FrameBufferSize.Width,
            PictureOrigin.Y + frameBufferY * PictureSize.Height / FrameBufferSize.Height};
}
