// The camera and the world, view and projection matrices of the picture, with the ray pick
// and the centre projection that use them. Plain math on QMatrix4x4 / QVector3D, no GL.
//
// The matrices are written for row vectors (p' = p * M); QMatrix4x4 works on column vectors
// (p' = M * p), so each matrix here is the row-vector one transposed and the products run the other way:
// the row-vector World x View x Projection is Projection * View * World here. The numbers are unchanged.
#pragma once

#include <QMatrix4x4>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <vector>

// The local view of the picture: angles in radians.
struct JXDX11ViewValues {
    float AngleX = 0;
    float AngleY = 0;
    float AngleZ = 0;
    float Zoom = 1;
    float PanX = 0;
    float PanY = 0;
};

// One face of the box as seen through the camera: the part of the frame buffer it shows (the whole
// picture on the front and back faces, the edge row or column stretched over the thin sides, as the
// texture coordinates have it) and the projective map from frame-buffer pixels to viewport pixels.
struct JXDX11FaceView {
    QRectF Source;
    QTransform Map;
    bool Front = false;
    // All four corners lie before the camera: the map's bounding rectangles hold.
    bool BeforeCamera = false;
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
    // The faces of the box that face the camera (those the GL path does not cull), for a frame buffer of
    // fw x fh pixels and a viewport of vw x vh pixels; empty without a frame buffer.
    std::vector<JXDX11FaceView> FacesProject(float fw, float fh, float vw, float vh) const;

    float m_CameraDistance = 1.5f;
    QMatrix4x4 m_World;
    QMatrix4x4 m_View;
    QMatrix4x4 m_Projection;
};
