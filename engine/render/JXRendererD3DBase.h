// What the frame path, the input outputs and the pages need of the renderer that shows the server's
// frame buffer. Free of Qt and OpenGL, so the decoders and the processor build and test without them.
#pragma once

#include "core/uibridge/KVObservableValue.h"

#include <cstdint>

class KVSwapChainPanel;

// A point or size in logical panel units (or frame-buffer pixels where said).
struct JXPoint {
    float X = 0;
    float Y = 0;
};
struct JXSize {
    float Width = 0;
    float Height = 0;
};

class JXRendererD3DBase {
public:
    virtual ~JXRendererD3DBase() = default;

    // UI thread: the panel the picture is drawn in.
    virtual void Initialize(KVSwapChainPanel* panel) = 0;
    virtual void DeviceContextClearState() = 0;
    // UI thread: the panel's logical size, and its scale (device pixels per logical unit).
    virtual void WindowSizeSet(JXSize logicalSize) = 0;
    virtual void CompositionScaleSet(float scaleX, float scaleY) = 0;
    // Processor thread: the server's frame-buffer size, 1..16384 each; a change resets the view.
    virtual void FrameBufferSizeSet(uint32_t width, uint32_t height) = 0;
    // UI thread: the local view of the picture.
    virtual void ZoomAdd(float delta) = 0;
    virtual void TranslationAdd(float dx, float dy) = 0;
    virtual void RotationAdd(float ax, float ay, float az) = 0;
    virtual void ViewReset() = 0;
    // Decoder workers, in parallel: copies the rectangle (left, top, right, bottom; right and bottom
    // exclusive; all zero = the whole frame buffer) from pixels, B G R X per pixel, pitch bytes per row.
    // A rectangle outside the frame buffer is not copied.
    virtual void FrameBufferPartialUpdate(const uint8_t* pixels, uint32_t pitch, const int32_t* rectangle,
                                          uint32_t fragmentIndex) = 0;
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    // Processor thread: shows what has been written. fragmentCount != 0 marks a completed frame, which
    // counts for the frames-per-second value. Waits, bounded, until the frame is on screen.
    virtual bool Present(uint32_t fragmentCount) = 0;
    // UI thread: the centre of the picture in logical panel units.
    virtual JXPoint* FrameBufferCenterGet(JXPoint* center) = 0;
    // UI thread: the frame-buffer pixel under a panel position; false (position untouched) off the
    // picture. The size is filled in any case.
    virtual bool ScreenToFrameBuffer(JXPoint position, JXPoint* frameBufferPosition,
                                     JXSize* frameBufferSize) = 0;

    // Decoder workers that write a rectangle in place (saving a copy). Whether this renderer takes direct
    // writes at all: when it does, a null FrameBufferDirectBegin means that the rectangle is refused (not
    // inside the frame buffer as it is now) and the fragment is dropped; when it does not, decoders copy
    // through FrameBufferPartialUpdate.
    virtual bool FrameBufferDirectTaken() const = 0;
    // The frame buffer's bytes at the rectangle's top-left corner and the frame buffer's pitch, valid until
    // FrameBufferDirectEnd with the same rectangle on the same thread. Null (and no End) when the rectangle
    // is refused. written: the rectangle was written and goes up with the next frame; otherwise its
    // pixels are as they were. Use JXRendererDirectWrite, which never leaves a write open.
    virtual uint8_t* FrameBufferDirectBegin(const int32_t* rectangle, uint32_t* pitch) = 0;
    virtual void FrameBufferDirectEnd(const int32_t* rectangle, bool written) = 0;

    // Any thread: while cancelled, Present does not wait for the picture, and a Present that is waiting
    // returns at once. The frame processor cancels when it is asked to exit (a UI thread that joins it must
    // never wait for a paint that it blocks itself) and lifts it when its exit flag is cleared for a new
    // start. A renderer that never waits need not implement it.
    virtual void PresentWaitCancel(bool cancel) { (void)cancel; }

    // Published as decimal text for the statistics.
    KVObservableValue<uint32_t> FrameBufferWidth;
    KVObservableValue<uint32_t> FrameBufferHeight;
    KVObservableValue<uint32_t> FramesPerSecond;
};

// One direct write into a renderer's frame buffer, ended when this object goes, an exception on the way
// included. Pixels() is null when the renderer refused the rectangle.
class JXRendererDirectWrite {
public:
    JXRendererDirectWrite(JXRendererD3DBase& renderer, const int32_t* rectangle) : m_Renderer(renderer) {
        for (int i = 0; i < 4; ++i)
            m_Rectangle[i] = rectangle[i];
        m_Pixels = m_Renderer.FrameBufferDirectBegin(m_Rectangle, &m_Pitch);
    }
    ~JXRendererDirectWrite() {
        if (m_Pixels != nullptr)
            m_Renderer.FrameBufferDirectEnd(m_Rectangle, m_Written);
    }
    JXRendererDirectWrite(const JXRendererDirectWrite&) = delete;
    JXRendererDirectWrite& operator=(const JXRendererDirectWrite&) = delete;

    uint8_t* Pixels() const { return m_Pixels; }
    uint32_t Pitch() const { return m_Pitch; }
    // The rectangle holds new pixels: it is shown with the next frame.
    void WrittenSet() { m_Written = true; }

private:
    JXRendererD3DBase& m_Renderer;
    int32_t m_Rectangle[4] = {};
    uint8_t* m_Pixels = nullptr;
    uint32_t m_Pitch = 0;
    bool m_Written = false;
};
