#version 330 core
// The box's vertices, placed by world, then view, then projection (the ray pick and the centre projection
// assume exactly that order). The matrices are column-vector matrices (the row-vector ones transposed).
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec2 TEXCOORD;

uniform mat4 World;
uniform mat4 View;
uniform mat4 Projection;

out vec2 TexCoord;

void main() {
    gl_Position = Projection * View * World * vec4(POSITION, 1.0);
    TexCoord = TEXCOORD;
}
