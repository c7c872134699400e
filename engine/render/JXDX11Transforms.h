// The camera and the world, view and projection matrices of the picture, with the ray pick
// and the centre projection that use them. Plain math on QMatrix4x4 / QVector3D, no GL.
//
// The matrices are written for row vectors (p' = p * M); QMatrix4x4 works on column vectors
// (p' = M * p), so each matrix here is the row-vector one transposed and the products run the other way:
// the row-vector World x View x Projection is Projection * View * World here. The numbers are unchanged.
#pragma once

#include <QMatrix4x4>
#include <QPointF>

// The local view of the picture: angles in radians.
struct JXDX11ViewValues {
    float AngleX = 0;
    float AngleY = 0;
    float AngleZ = 0;
    float Zoom = 1;
    float PanX = 0;
    float PanY = 0;
};

class JXDX11Transforms {
public:
    static constexpr float kNearPlane = 0.01f;
    static constexpr float kFarPlane = 100.0f;

    virtual ~JXDX11Transforms() = default;

    // Recomputes the projection and the view, then the world from the view values, the frame-buffer size
    // and the viewport's aspect (physical width / height).
    void Update(const JXDX11ViewValues& values, float frameBufferWidth, float frameBufferHeight,
                float viewportAspect);

    // The face coordinates (u, v), each 0 to 1 from the top-left corner, of the front face under the
    // pixel (x, y) of a viewport of vw x vh pixels (y downwards); false when the ray misses it.
    bool RayPick(float vw, float vh, float x, float y, float* u, float* v) const;
    // The centre of the front face projected onto the viewport, in pixels (y downwards).
    QPointF CenterProject(float vw, float vh) const;

    float m_CameraDistance = 1.5f;
    QMatrix4x4 m_World;
    QMatrix4x4 m_View;
    QMatrix4x4 m_Projection;
};
