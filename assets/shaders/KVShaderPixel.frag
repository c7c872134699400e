#version 330 core
// The frame buffer's texel. The texture was uploaded as B G R X into RGBA8, so its channels are already in
// order; the fourth byte is whatever the server sent, and the picture is opaque.
in vec2 TexCoord;

uniform sampler2D FrameBuffer;

out vec4 Colour;

void main() {
    Colour = vec4(texture(FrameBuffer, TexCoord).rgb, 1.0);
}
