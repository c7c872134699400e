// JXDX11Scene: the drawing pipeline on OpenGL 3.3 core through Qt: the box's vertex and
// index buffers in a vertex array (JXDX11BufferManager's part), the GLSL shaders embedded as Qt resources,
// the frame-buffer texture, and the world, view and projection matrices as uniforms (the constant buffer).
// The transforms themselves live with the renderer's GL-free core (JXDX11Transforms).
//
// GUI thread only, with the panel's context current.
#pragma once

#include "engine/render/JXDX11Transforms.h"
#include "engine/render/KVFrameBufferStaging.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QString>

#include <cstdint>
#include <memory>

class QOpenGLShaderProgram;

class JXDX11Scene {
public:
    JXDX11Scene();
    ~JXDX11Scene();
    JXDX11Scene(const JXDX11Scene&) = delete;
    JXDX11Scene& operator=(const JXDX11Scene&) = delete;

    // Buffers, vertex array and shaders. False, logged, when any of them cannot be made; drawing then
    // only clears.
    bool InitializePipeline(QOpenGLFunctions_3_3_Core* gl);
    // Deletes every GL object of the current context (before the context goes).
    void Release();

    // A new texture of w x h with the given content (pixels may be null: black); replaces the old one.
    // Failure is logged and leaves no texture.
    void CreateShaderResourceView(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t pitch);
    void TextureDestroy();
    // Uploads the box of the texture from pixels (its top-left corner) with pitch bytes per row.
    void UpdateContent(const KVFrameBufferStaging::Rect& box, const uint8_t* pixels, uint32_t pitch);
    // The matrices for the next Render.
    void UpdatePosition(const JXDX11Transforms& transforms);
    void SetViewport(uint32_t width, uint32_t height);
    // Clears the given framebuffer to opaque black and draws the box with the picture.
    void Render(GLuint framebuffer);

    bool PipelineReady() const { return m_Program != nullptr; }
    uint32_t TextureWidthGet() const { return m_TextureWidth; }
    uint32_t TextureHeightGet() const { return m_TextureHeight; }

    // Tests: other shader sources than the embedded ones (empty: the embedded ones).
    static void ShaderPathsSet(const QString& vertex, const QString& pixel);

private:
    bool PrivateShadersCreate();

    QOpenGLFunctions_3_3_Core* m_Gl = nullptr;
    GLuint m_VertexArray = 0;
    GLuint m_VertexBuffer = 0;
    GLuint m_IndexBuffer = 0;
    GLuint m_Texture = 0;
    uint32_t m_TextureWidth = 0;
    uint32_t m_TextureHeight = 0;
    uint32_t m_ViewportWidth = 1;
    uint32_t m_ViewportHeight = 1;
    std::unique_ptr<QOpenGLShaderProgram> m_Program;
    int m_WorldLocation = -1;
    int m_ViewLocation = -1;
    int m_ProjectionLocation = -1;
    int m_SamplerLocation = -1;
    JXDX11Transforms m_Transforms;
};
