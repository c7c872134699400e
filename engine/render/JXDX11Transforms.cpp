#include "engine/render/JXDX11Transforms.h"

#include "engine/render/JXDX11SceneGeometry.h"

#include <QVector3D>
#include <QVector4D>

#include <cmath>

namespace {

constexpr float k2Pi = 6.283185307f;

// A matrix in row-vector form, written row by row, turned into the column-vector form.
QMatrix4x4 FromRowVector(const QMatrix4x4& rowVector) {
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
    const float height = std::cos(0.5f * fovY) / std::sin(0.5f * fovY);
    const float width = height / aspect;
    const float range = farZ / (nearZ - farZ);
    return QMatrix4x4(width, 0, 0, 0, 0, height, 0, 0, 0, 0, range, -1, 0, 0, range * nearZ, 0);
}

// Right-handed look-at.
QMatrix4x4 LookAtRhRowVector(const QVector3D& eye, const QVector3D& focus, const QVector3D& up) {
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
    const float fovY = 2.0f * std::atan(G::kHalfHeight / m_CameraDistance);
    m_Projection = FromRowVector(PerspectiveFovRhRowVector(fovY, viewportAspect, kNearPlane, kFarPlane));
    m_View = FromRowVector(LookAtRhRowVector(QVector3D(0, 0, m_CameraDistance + G::kHalfDepth),
                                             QVector3D(0, 0, 0.00001f), QVector3D(0, 1, 0)));

    float r = frameBufferWidth / frameBufferHeight;
    if (r == 0)
        r = 1;
    const float s = r > viewportAspect ? values.Zoom * viewportAspect / r : values.Zoom;
    const QMatrix4x4 scaling(r * s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const QMatrix4x4 translation(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, values.PanX, values.PanY, 0, 1);
    // In row-vector order: scale first, translation last.
    const QMatrix4x4 world = scaling * RotationZRowVector(std::fmod(values.AngleZ, k2Pi)) *
                             RotationYRowVector(std::fmod(values.AngleY, k2Pi)) *
                             RotationXRowVector(std::fmod(values.AngleX, k2Pi)) * translation;
    m_World = FromRowVector(world);
}

bool JXDX11Transforms::RayPick(float vw, float vh, float x, float y, float* u, float* v) const {
    using G = JXDX11SceneGeometry;
    bool invertible = false;
    const QMatrix4x4 inverse = (m_Projection * m_View * m_World).inverted(&invertible);
    if (!invertible)
        return false;
    const float ndcX = x / (vw * 0.5f) - 1.0f;
    const float ndcY = 1.0f - y / (vh * 0.5f);
    const auto unproject = [&](float z) {
        const QVector4D p = inverse * QVector4D(ndcX, ndcY, z, 1.0f);
        return p.toVector3D() / p.w();
    };
    const QVector3D p0 = unproject(0.0f);
    const QVector3D p1 = unproject(1.0f);
    const QVector3D d = (p1 - p0).normalized();

    const QVector3D v0(-G::kHalfWidth, G::kHalfHeight, G::kHalfDepth);
    const QVector3D e1(2 * G::kHalfWidth, 0, 0);
    const QVector3D e2(0, -2 * G::kHalfHeight, 0);
    const QVector3D p = QVector3D::crossProduct(d, e2);
    const float det = QVector3D::dotProduct(e1, p);
    if (std::fabs(det) < 0.000001f)
        return false;
    const QVector3D t = p0 - v0;
    const float hitU = QVector3D::dotProduct(t, p) / det;
    const QVector3D q = QVector3D::crossProduct(t, e1);
    const float hitV = QVector3D::dotProduct(d, q) / det;
    if (!(hitU >= 0 && hitU <= 1 && hitV >= 0 && hitV <= 1))
        return false;
    *u = hitU;
    *v = hitV;
    return true;
}

QPointF JXDX11Transforms::CenterProject(float vw, float vh) const {
    const QVector4D clip =
        m_Projection * m_View * m_World * QVector4D(0, 0, JXDX11SceneGeometry::kHalfDepth, 1);
    const float ndcX = clip.x() / clip.w();
    const float ndcY = clip.y() / clip.w();
    return QPointF(ndcX * vw * 0.5f + vw * 0.5f, -ndcY * vh * 0.5f + vh * 0.5f);
}
