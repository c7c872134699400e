/*
 * Builds the camera, view and world matrices for the picture's box and answers three questions
 * with them: which front-face point lies under a viewport pixel, how each visible face maps
 * frame-buffer pixels to viewport pixels, and where the front face's centre lands. Update must run
 * before the other methods, since they only read m_Projection, m_View and m_World. Each helper
 * writes a row-vector matrix and FromRowVector transposes it for QMatrix4x4.
 */
#include "engine/render/JXDX11Transforms.h"

#include "engine/render/JXDX11SceneGeometry.h"

#include <QVector3D>
#include <QVector4D>

#include <cmath>

namespace {

constexpr float k2Pi = 6.283185307f;

// A matrix in row-vector form, written row by row, turned into the column-vector form.
QMatrix4x4 FromRowVector(const QMatrix4x4& rowVector) {
    // Because (p * M) transposed equals M transposed * p transposed, transposing is the only
    // change needed.
    return rowVector.transposed();
}

QMatrix4x4 RotationXRowVector(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return QMatrix4x4(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

QMatrix4x4 RotationYRowVector(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return QMatrix4x4(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

QMatrix4x4 RotationZRowVector(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return QMatrix4x4(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Right-handed perspective with a vertical field of view; depth 0 at the near plane, 1 at the far one.
QMatrix4x4 PerspectiveFovRhRowVector(float fovY, float aspect, float nearZ, float farZ) {
    // The cotangent of half the field of view; width divides it by the aspect, so the horizontal
    // extent of the view is aspect times the vertical.
    const float height = std::cos(0.5f * fovY) / std::sin(0.5f * fovY);
    const float width = height / aspect;
    // With near 0.01 and far 100, range is about -1.0001: eye z = -0.01 gives clip z 0, and eye z
    // = -100 gives clip z = w = 100, so depth 1.
    const float range = farZ / (nearZ - farZ);
    return QMatrix4x4(width, 0, 0, 0, 0, height, 0, 0, 0, 0, range, -1, 0, 0, range * nearZ, 0);
}

// Right-handed look-at.
QMatrix4x4 LookAtRhRowVector(const QVector3D& eye, const QVector3D& focus, const QVector3D& up) {
    // r2 points from the focus back to the eye, r0 to the right and r1 up; the last row moves the
    // eye to the origin. The eye must differ from the focus and the up vector must not lie along
    // r2, or normalizing gives a zero axis.
    const QVector3D r2 = (eye - focus).normalized();
    const QVector3D r0 = QVector3D::crossProduct(up, r2).normalized();
    const QVector3D r1 = QVector3D::crossProduct(r2, r0);
    const QVector3D negEye = -eye;
    return QMatrix4x4(r0.x(), r1.x(), r2.x(), 0, r0.y(), r1.y(), r2.y(), 0, r0.z(), r1.z(), r2.z(), 0,
                      QVector3D::dotProduct(r0, negEye), QVector3D::dotProduct(r1, negEye),
                      QVector3D::dotProduct(r2, negEye), 1);
}

} // namespace

void JXDX11Transforms::Update(const JXDX11ViewValues& values, float frameBufferWidth, float frameBufferHeight,
                              float viewportAspect) {
    using G = JXDX11SceneGeometry;
    // The front face is m_CameraDistance from the eye, so its half height fills the view: 2 *
    // atan(0.5 / 1.5) gives a cotangent of 3, and y = 0.5 at distance 1.5 reaches NDC 0.5 * 3 /
    // 1.5 = 1.
    const float fovY = 2.0f * std::atan(G::kHalfHeight / m_CameraDistance);
    m_Projection = FromRowVector(PerspectiveFovRhRowVector(fovY, viewportAspect, kNearPlane, kFarPlane));
    m_View = FromRowVector(LookAtRhRowVector(QVector3D(0, 0, m_CameraDistance + G::kHalfDepth),
                                             QVector3D(0, 0, 0.00001f), QVector3D(0, 1, 0)));

    // Frame-buffer aspect. A zero width with a non-zero height gives 0, which is replaced by 1.
    float r = frameBufferWidth / frameBufferHeight;
    if (r == 0)
        r = 1;
    // A picture wider than the viewport is shrunk so that its width fills it. Example: 1920 x 1080
    // gives r = 1.778; in a 4:3 viewport s = 0.75 * Zoom, so the box's width r * s equals the
    // view's 1.333 at Zoom 1.
    const float s = r > viewportAspect ? values.Zoom * viewportAspect / r : values.Zoom;
    const QMatrix4x4 scaling(r * s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    // The pan sits in the last row, so it moves the box after scaling and rotation, in box units
    // where the unzoomed picture is 1 high.
    const QMatrix4x4 translation(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, values.PanX, values.PanY, 0, 1);
    // In row-vector order: scale first, translation last.
    const QMatrix4x4 world = scaling * RotationZRowVector(std::fmod(values.AngleZ, k2Pi)) *
                             RotationYRowVector(std::fmod(values.AngleY, k2Pi)) *
                             RotationXRowVector(std::fmod(values.AngleX, k2Pi)) * translation;
    // fmod above keeps each angle's magnitude under one turn while keeping its sign.
    m_World = FromRowVector(world);
}

bool JXDX11Transforms::RayPick(float vw, float vh, float x, float y, float* u, float* v) const {
    using G = JXDX11SceneGeometry;
    bool invertible = false;
    // One inverse takes clip space straight back to the box's own coordinates, where the front
    // face is axis-aligned.
    const QMatrix4x4 inverse = (m_Projection * m_View * m_World).inverted(&invertible);
    if (!invertible)
        return false;
    // Pixel to NDC: x = 0 gives -1, x = vw gives +1; y is flipped, so y = 0 gives +1.
    const float ndcX = x / (vw * 0.5f) - 1.0f;
    const float ndcY = 1.0f - y / (vh * 0.5f);
    const auto unproject = [&](float z) {
        const QVector4D p = inverse * QVector4D(ndcX, ndcY, z, 1.0f);
        // The perspective divide; z 0 and z 1 give the near and far points of the pixel's ray.
        return p.toVector3D() / p.w();
    };
    const QVector3D p0 = unproject(0.0f);
    const QVector3D p1 = unproject(1.0f);
    const QVector3D d = (p1 - p0).normalized();

    // The front face as a parallelogram: v0 is its top-left corner, e1 spans its width rightwards
    // and e2 its height downwards, so (u, v) come out from the top-left.
    const QVector3D v0(-G::kHalfWidth, G::kHalfHeight, G::kHalfDepth);
    const QVector3D e1(2 * G::kHalfWidth, 0, 0);
    const QVector3D e2(0, -2 * G::kHalfHeight, 0);
    const QVector3D p = QVector3D::crossProduct(d, e2);
    const float det = QVector3D::dotProduct(e1, p);
    // A determinant near zero means the ray runs parallel to the face (edge-on), where no single
    // hit exists.
    if (std::fabs(det) < 0.000001f)
        return false;
    const QVector3D t = p0 - v0;
    const float hitU = QVector3D::dotProduct(t, p) / det;
    const QVector3D q = QVector3D::crossProduct(t, e1);
    const float hitV = QVector3D::dotProduct(d, q) / det;
    // Both coordinates in 0..1 covers the whole rectangle, not one triangle. Example: the viewport
    // centre at the reset view hits u = v = 0.5.
    if (!(hitU >= 0 && hitU <= 1 && hitV >= 0 && hitV <= 1))
        return false;
    *u = hitU;
    *v = hitV;
    return true;
}

std::vector<JXDX11FaceView> JXDX11Transforms::FacesProject(float fw, float fh, float vw, float vh) const {
    using G = JXDX11SceneGeometry;
    std::vector<JXDX11FaceView> views;
    // Also rejects NaN sizes.
    if (!(fw >= 1 && fh >= 1))
        return views;
    // Each face as a map from frame-buffer pixels to the box: origin + (px - left) * x + (py - top) * y,
    // where (left, top) is the source's corner. The sides carry one edge row or column across their depth.
    struct Face {
        QRectF Source;
        QVector3D Origin;
        QVector3D X;
        QVector3D Y;
    };
    // Box units per frame-buffer pixel; h is negative because pixel rows go down while box y goes
    // up. Example: fw = 1920 gives w = 1/1920.
    const float w = 2 * G::kHalfWidth / fw;
    const float h = -2 * G::kHalfHeight / fh;
    const float d = 2 * G::kHalfDepth;
    const float left = -G::kHalfWidth;
    const float top = G::kHalfHeight;
    const float back = -G::kHalfDepth;
    // In order: front, back, top, bottom, left, right; faces[0] is the only one marked Front.
    const Face faces[6] = {
        {QRectF(0, 0, fw, fh), {left, top, G::kHalfDepth}, {w, 0, 0}, {0, h, 0}},
        {QRectF(0, 0, fw, fh), {left, top, back}, {w, 0, 0}, {0, h, 0}},
        {QRectF(0, 0, fw, 1), {left, top, back}, {w, 0, 0}, {0, 0, d}},
        {QRectF(0, fh - 1, fw, 1), {left, -top, back}, {w, 0, 0}, {0, 0, d}},
        {QRectF(0, 0, 1, fh), {left, top, back}, {0, 0, d}, {0, h, 0}},
        {QRectF(fw - 1, 0, 1, fh), {-left, top, back}, {0, 0, d}, {0, h, 0}},
    };
    const QMatrix4x4 eye = m_View * m_World;
    // NDC to pixels with y flipped; the shift sits in the w column, so it scales with w and is
    // exact after the divide.
    const QMatrix4x4 viewport(vw * 0.5f, 0, 0, vw * 0.5f, 0, -vh * 0.5f, 0, vh * 0.5f, 0, 0, 1, 0, 0, 0, 0,
                              1);
    const QMatrix4x4 screen = viewport * m_Projection * eye;
    const QVector3D boxCentre = eye.map(QVector3D(0, 0, 0));
    for (const Face& face : faces) {
        const QRectF& s = face.Source;
        const auto point = [&face, &s](qreal px, qreal py) {
            return face.Origin + face.X * static_cast<float>(px - s.left()) +
                   face.Y * static_cast<float>(py - s.top());
        };
        // Seen from the eye (at the origin of eye space), the face's outer side faces it or not.
        const QVector3D centre = eye.map(point(face.Source.center().x(), face.Source.center().y()));
        // The cross product of the face's two spans in eye space; the check below turns it
        // outward, away from the box centre.
        QVector3D normal = QVector3D::crossProduct(eye.mapVector(face.X * static_cast<float>(s.width())),
                                                   eye.mapVector(face.Y * static_cast<float>(s.height())));
        if (QVector3D::dotProduct(normal, centre - boxCentre) < 0)
            normal = -normal;
        // The cosine of the angle between the normal and the way to the eye (normalized() would round a
        // small side's normal to nothing).
        const float facing = QVector3D::dotProduct(normal, -centre) / (normal.length() * centre.length());
        // Faces edge-on, turned away, or with a NaN cosine are dropped.
        if (!(facing > 1e-6f))
            continue;
        // The spans go through as directions (w = 0), untranslated; the origin goes through as a
        // point (w = 1).
        const QVector4D x = screen * QVector4D(face.X, 0);
        const QVector4D y = screen * QVector4D(face.Y, 0);
        const QVector4D o = screen * QVector4D(face.Origin, 1);
        JXDX11FaceView view;
        view.Source = face.Source;
        view.Front = &face == &faces[0];
        // The shift first makes the source's corner pixel zero, then the rows give screen = o + px
        // * x + py * y, which QTransform divides by its third coordinate.
        view.Map = QTransform::fromTranslate(-s.left(), -s.top()) *
                   QTransform(x.x(), x.y(), x.w(), y.x(), y.y(), y.w(), o.x(), o.y(), o.w());
        // Scaled so that the face's centre has w = 1 (a positive factor changes no point).
        const QVector4D c = screen * QVector4D(point(face.Source.center().x(), face.Source.center().y()), 1);
        if (c.w() > 0)
            view.Map /= c.w();
        view.BeforeCamera = true;
        // Clip w is the distance in front of the eye, so each corner must lie beyond the near
        // plane.
        for (const QPointF corner : {s.topLeft(), s.topRight(), s.bottomLeft(), s.bottomRight()})
            view.BeforeCamera =
                view.BeforeCamera && (screen * QVector4D(point(corner.x(), corner.y()), 1)).w() > kNearPlane;
        views.push_back(view);
    }
    return views;
}

QPointF JXDX11Transforms::CenterProject(float vw, float vh) const {
    // The centre of the front face, not of the box, projected through all three matrices.
    const QVector4D clip =
        m_Projection * m_View * m_World * QVector4D(0, 0, JXDX11SceneGeometry::kHalfDepth, 1);
    const float ndcX = clip.x() / clip.w();
    const float ndcY = clip.y() / clip.w();
    // Example: at the reset view the centre lands at (vw / 2, vh / 2).
    return QPointF(ndcX * vw * 0.5f + vw * 0.5f, -ndcY * vh * 0.5f + vh * 0.5f);
}
