#version 330 core
// Strategic icons: records of 4 elements, (p, size in pixels), (the icon's
// cell corner u v in the atlas, selection, priority), primary colour,
// secondary colour. Each draws as a square of `size` pixels centred on p's
// projection, whatever the distance; the square shows the atlas cell of
// `size` texels whose corner nearest the texture origin is (u, v), the
// cell's top row at the square's top. Without a texture the square is
// filled (v_Textured 0): an unbound unit reads as no texels or, on some
// drivers, as a one-texel stand-in, which no atlas is.
#define RECORD_UNITS 4
#include "effects/records.glsl"
uniform sampler2D u_Texture;
uniform vec4 u_screenSize;
out vec4 v_Secondary;
flat out float v_Textured;
void main()
{
    vec4 e0 = element(0), e1 = element(1);
    vec4 clip = u_WorldViewProjTransform * vec4(e0.xyz, 1.0);
    vec2 pixels = u_screenSize.xy;
    vec2 corner = a_Position.xy - vec2(0.5);
    if (pixels.x > 0.0 && pixels.y > 0.0)
        clip.xy += corner * (2.0 * e0.w / pixels) * clip.w;
    ivec2 texels = textureSize(u_Texture, 0);
    v_Textured = texels.x > 1 || texels.y > 1 ? 1.0 : 0.0;
    vec2 cell = v_Textured > 0.5 ? vec2(e0.w) / vec2(texels) : vec2(0.0);
    v_TexCoord = e1.xy + vec2(a_Position.x, 1.0 - a_Position.y) * cell;
    v_Color = element(2);
    v_Secondary = element(3);
    gl_Position = clip;
}
