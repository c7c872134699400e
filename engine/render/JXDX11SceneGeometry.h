// The box that carries the picture: 1 x 1 x 0.025 units, 8 vertices, 36 indices. Its front
// face (z = +half depth) shows the frame buffer upright; the back face shows it too.
#pragma once

#include <cstdint>

// 20 bytes: position, then texture coordinate (V = 0 is the frame buffer's top row).
struct JXDX11Vertex {
    float X, Y, Z;
    float U, V;
};
static_assert(sizeof(JXDX11Vertex) == 20);

struct JXDX11SceneGeometry {
    static constexpr float kHalfWidth = 0.5f;
    static constexpr float kHalfHeight = 0.5f;
    static constexpr float kHalfDepth = 0.0125f;
    static constexpr uint32_t kVertexCount = 8;
    static constexpr uint32_t kIndexCount = 36;

    static constexpr JXDX11Vertex kVertices[kVertexCount] = {
        {-kHalfWidth, -kHalfHeight, -kHalfDepth, 0, 1}, {-kHalfWidth, -kHalfHeight, kHalfDepth, 0, 1},
        {-kHalfWidth, kHalfHeight, -kHalfDepth, 0, 0},  {-kHalfWidth, kHalfHeight, kHalfDepth, 0, 0},
        {kHalfWidth, -kHalfHeight, -kHalfDepth, 1, 1},  {kHalfWidth, -kHalfHeight, kHalfDepth, 1, 1},
        {kHalfWidth, kHalfHeight, -kHalfDepth, 1, 0},   {kHalfWidth, kHalfHeight, kHalfDepth, 1, 0},
    };
    static constexpr uint16_t kIndices[kIndexCount] = {
        0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 5, 0, 5, 4,
        2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5,
    };
};
