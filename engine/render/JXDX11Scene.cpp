/*
 * Builds and draws a textured box with OpenGL 3.3 core through Qt. InitializePipeline must run
 * first with the context current: it uploads the static vertices and indices into a vertex array
 * and builds the shader program. CreateShaderResourceView then makes the frame-buffer texture and
 * UpdateContent patches rectangles of it, while UpdatePosition and SetViewport store what the next
 * Render uses. Render always clears, and draws only once both the program and the texture exist.
 * Release and TextureDestroy free the GL objects through the stored function table and set every
 * handle back to zero, so a second call does nothing.
 */
#include "engine/render/JXDX11Scene.h"

#include "core/log/KVLog.h"
#include "engine/render/JXDX11SceneGeometry.h"

#include <QFile>
#include <QOpenGLShaderProgram>

#include <mutex>

// The shaders are resources of the engine's static library; this pulls them into every program that draws.
static void KVEngineResourcesInit() {
    Q_INIT_RESOURCE(kv_engine);
}

namespace {

constexpr uint32_t kErrorInvalidArgument = 0x80070057; // E_INVALIDARG
constexpr uint32_t kErrorFileNotFound = 0x80070002;    // what reading a missing shader file returned

// Process-wide override paths, shared by every scene, guarded by the lock and read each time
// shaders are built.
std::mutex g_ShaderPathsLock;
QString g_VertexPath;
QString g_PixelPath;

void ErrorsClear(QOpenGLFunctions_3_3_Core* gl) {
    // Drains errors already pending, so the later glGetError checks see only this step's errors;
    // at most 16 reads, so the loop always ends.
    for (int i = 0; i < 16 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

bool SourceRead(const QString& path, QByteArray* source) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *source = file.readAll();
    // An empty file counts as a failure, like a missing one.
    return !source->isEmpty();
}

} // namespace

JXDX11Scene::JXDX11Scene() = default;

JXDX11Scene::~JXDX11Scene() = default;

void JXDX11Scene::ShaderPathsSet(const QString& vertex, const QString& pixel) {
    std::lock_guard lock(g_ShaderPathsLock);
    g_VertexPath = vertex;
    g_PixelPath = pixel;
}

bool JXDX11Scene::InitializePipeline(QOpenGLFunctions_3_3_Core* gl) {
    if (gl == nullptr) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::InitializePipeline failed! Invalid parameters\n");
        return false;
    }
    // Frees whatever an earlier call made, through the old function table, before storing the new
    // one.
    Release();
    m_Gl = gl;
    using G = JXDX11SceneGeometry;
    ErrorsClear(gl);
    gl->glGenVertexArrays(1, &m_VertexArray);
    // The vertex array is bound first so that the attribute layout and the element buffer bound
    // below are recorded in it; Render then only rebinds the vertex array.
    gl->glBindVertexArray(m_VertexArray);

    gl->glGenBuffers(1, &m_VertexBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_VertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(G::kVertices), G::kVertices, GL_STATIC_DRAW);
    // A zero name also fails, even with no GL error.
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR || m_VertexBuffer == 0) {
        gl->glBindVertexArray(0);
        KVLog(KV_LOG_ERROR,
              "JXDX11BufferManager::PrivateResourceVertexBufferCreate failed! CreateBuffer 0x%x\n", error);
        KVLog(KV_LOG_ERROR,
              "JXDX11Scene::InitializePipeline failed! m_BufferManager.VertexBufferInitialize\n");
        Release();
        return false;
    }
    gl->glEnableVertexAttribArray(0);
    // Location 0 takes three floats from X and location 1 takes two floats from U, with vertices
    // sizeof(JXDX11Vertex) bytes apart; these match the locations bound to POSITION and TEXCOORD
    // before linking.
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(JXDX11Vertex),
                              reinterpret_cast<const void*>(offsetof(JXDX11Vertex, X)));
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(JXDX11Vertex),
                              reinterpret_cast<const void*>(offsetof(JXDX11Vertex, U)));

    gl->glGenBuffers(1, &m_IndexBuffer);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_IndexBuffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(G::kIndices), G::kIndices, GL_STATIC_DRAW);
    // Unbinding the vertex array first keeps the element-buffer binding stored in it.
    gl->glBindVertexArray(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR || m_IndexBuffer == 0) {
        KVLog(KV_LOG_ERROR,
              "JXDX11BufferManager::IndexBufferInitialize failed! CreateBuffer 0x%x (Index Buffer)\n", error);
        KVLog(KV_LOG_ERROR,
              "JXDX11Scene::InitializePipeline failed! m_BufferManager.IndexBufferInitialize\n");
        Release();
        return false;
    }

    // On shader failure the buffers stay and m_Program stays empty, so Render only clears.
    if (!PrivateShadersCreate()) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::InitializePipeline failed! PrivateShadersCreate\n");
        return false;
    }
    return true;
}

bool JXDX11Scene::PrivateShadersCreate() {
    KVEngineResourcesInit();
    QString vertexPath;
    QString pixelPath;
    {
        std::lock_guard lock(g_ShaderPathsLock);
        vertexPath = g_VertexPath.isEmpty() ? QStringLiteral(":/shaders/KVShaderVertex.vert") : g_VertexPath;
        pixelPath = g_PixelPath.isEmpty() ? QStringLiteral(":/shaders/KVShaderPixel.frag") : g_PixelPath;
    }
    // The program is kept in a local and moved into m_Program only after linking and uniform
    // lookup succeed, so PipelineReady reports full success.
    auto program = std::make_unique<QOpenGLShaderProgram>();
    QByteArray source;
    if (!SourceRead(pixelPath, &source)) {
        KVLog(KV_LOG_ERROR,
              "JXDX11Scene::PrivateShadersCreate failed! D3DReadFileToBlob (pixel shader) 0x%x\n",
              kErrorFileNotFound);
        return false;
    }
    if (!program->addShaderFromSourceCode(QOpenGLShader::Fragment, source)) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::PrivateShadersCreate failed! pDevice->CreatePixelShader 0x%x\n",
              kErrorInvalidArgument);
        KVLog(KV_LOG_ERROR, "%s\n", program->log().toUtf8().constData());
        return false;
    }
    if (!SourceRead(vertexPath, &source)) {
        KVLog(KV_LOG_ERROR,
              "JXDX11Scene::PrivateShadersCreate failed! D3DReadFileToBlob (vertex shader) 0x%x\n",
              kErrorFileNotFound);
        return false;
    }
    if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, source)) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::PrivateShadersCreate failed! pDevice->CreateVertexShader 0x%x\n",
              kErrorInvalidArgument);
        KVLog(KV_LOG_ERROR, "%s\n", program->log().toUtf8().constData());
        return false;
    }
    // The input layout: POSITION at location 0, TEXCOORD at 1.
    program->bindAttributeLocation("POSITION", 0);
    // Attribute bindings take effect at link, so they must come before link().
    program->bindAttributeLocation("TEXCOORD", 1);
    if (!program->link()) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::PrivateShadersCreate failed! pDevice->CreateInputLayout 0x%x\n",
              kErrorInvalidArgument);
        KVLog(KV_LOG_ERROR, "%s\n", program->log().toUtf8().constData());
        return false;
    }
    // A name the shaders lack gives -1, and OpenGL ignores a uniform set at -1.
    m_WorldLocation = program->uniformLocation("World");
    m_ViewLocation = program->uniformLocation("View");
    m_ProjectionLocation = program->uniformLocation("Projection");
    m_SamplerLocation = program->uniformLocation("FrameBuffer");
    m_Program = std::move(program);
    return true;
}

void JXDX11Scene::Release() {
    // The program is freed even without a function table; the GL names are deleted only when there
    // is one, and then all are zeroed.
    m_Program.reset();
    if (m_Gl != nullptr) {
        TextureDestroy();
        if (m_IndexBuffer != 0)
            m_Gl->glDeleteBuffers(1, &m_IndexBuffer);
        if (m_VertexBuffer != 0)
            m_Gl->glDeleteBuffers(1, &m_VertexBuffer);
        if (m_VertexArray != 0)
            m_Gl->glDeleteVertexArrays(1, &m_VertexArray);
    }
    m_IndexBuffer = m_VertexBuffer = m_VertexArray = m_Texture = 0;
    m_TextureWidth = m_TextureHeight = 0;
    m_Gl = nullptr;
}

void JXDX11Scene::TextureDestroy() {
    if (m_Gl != nullptr && m_Texture != 0)
        m_Gl->glDeleteTextures(1, &m_Texture);
    m_Texture = 0;
    m_TextureWidth = m_TextureHeight = 0;
}

void JXDX11Scene::CreateShaderResourceView(uint32_t width, uint32_t height, const uint8_t* pixels,
                                           uint32_t pitch) {
    if (m_Gl == nullptr) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::CreateShaderResourceView failed! Invalid parameters\n");
        return;
    }
    QOpenGLFunctions_3_3_Core* gl = m_Gl;
    TextureDestroy();
    GLint maxSide = 0;
    // Each side must be between 1 and the driver's GL_MAX_TEXTURE_SIZE; 0 or a larger side fails
    // before anything is created.
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(maxSide) ||
        height > static_cast<uint32_t>(maxSide)) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::CreateShaderResourceView failed! CreateTexture2D 0x%x\n",
              kErrorInvalidArgument);
        return;
    }
    ErrorsClear(gl);
    gl->glGenTextures(1, &m_Texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_Texture);
    // One level; linear filtering and clamping stand in for an anisotropic sampler (one mip level
    // gives anisotropy nothing to choose from).
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row length is in pixels and pitch in bytes, four per pixel: width 1920 with a pitch of 7696
    // gives a row length of 1924, which skips each row's padding. With null pixels it is 0,
    // meaning rows of exactly the width.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, pixels != nullptr ? static_cast<GLint>(pitch / 4) : 0);
    // B G R X bytes into RGBA8: the driver puts each byte in its channel.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    // Reset to the default so later uploads in this context read rows tightly again.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (const GLenum error = gl->glGetError(); error != GL_NO_ERROR) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::CreateShaderResourceView failed! CreateTexture2D 0x%x\n", error);
        TextureDestroy();
        return;
    }
    // The size is stored only on success, so TextureWidthGet and TextureHeightGet stay 0 after a
    // failure.
    m_TextureWidth = width;
    m_TextureHeight = height;
}

void JXDX11Scene::UpdateContent(const KVFrameBufferStaging::Rect& box, const uint8_t* pixels,
                                uint32_t pitch) {
    if (m_Gl == nullptr || m_Texture == 0 || pixels == nullptr) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::UpdateContent failed! Invalid parameters\n");
        return;
    }
    QOpenGLFunctions_3_3_Core* gl = m_Gl;
    gl->glBindTexture(GL_TEXTURE_2D, m_Texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
    // Right and Bottom are exclusive: Left 10 and Right 30 upload 20 columns, starting at column
    // 10.
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top,
                        GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void JXDX11Scene::UpdatePosition(const JXDX11Transforms& transforms) {
    // Only stored here; Render sends them as uniforms.
    m_Transforms = transforms;
}

void JXDX11Scene::SetViewport(uint32_t width, uint32_t height) {
    m_ViewportWidth = width;
    // Both are 1 until set.
    m_ViewportHeight = height;
}

void JXDX11Scene::Render(GLuint framebuffer) {
    if (m_Gl == nullptr) {
        KVLog(KV_LOG_ERROR, "JXDX11Scene::Render failed! Invalid parameter\n");
        return;
    }
    QOpenGLFunctions_3_3_Core* gl = m_Gl;
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glViewport(0, 0, static_cast<GLsizei>(m_ViewportWidth), static_cast<GLsizei>(m_ViewportHeight));
    // Scissor, blend and stencil are turned off, so no state left from earlier drawing on the
    // context clips, blends or masks the box.
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_STENCIL_TEST);
    // Direct3D's default rasteriser state, never changed here: clockwise triangles face the
    // viewer, the others are culled, no depth buffer. The box is convex, so the faces left never overlap.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glEnable(GL_CULL_FACE);
    gl->glFrontFace(GL_CW);
    gl->glCullFace(GL_BACK);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glClearColor(0, 0, 0, 1);
    // The clear comes before the readiness check, so a scene without a program or a texture shows
    // opaque black.
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (m_Program == nullptr || m_Texture == 0)
        return;
    m_Program->bind();
    m_Program->setUniformValue(m_WorldLocation, m_Transforms.m_World);
    m_Program->setUniformValue(m_ViewLocation, m_Transforms.m_View);
    m_Program->setUniformValue(m_ProjectionLocation, m_Transforms.m_Projection);
    // Sampler unit 0 matches the texture bound to GL_TEXTURE0 below.
    m_Program->setUniformValue(m_SamplerLocation, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, m_Texture);
    gl->glBindVertexArray(m_VertexArray);
    // Indices are 16-bit and are read from the element buffer recorded in the vertex array.
    gl->glDrawElements(GL_TRIANGLES, JXDX11SceneGeometry::kIndexCount, GL_UNSIGNED_SHORT, nullptr);
    gl->glBindVertexArray(0);
    m_Program->release();
}
