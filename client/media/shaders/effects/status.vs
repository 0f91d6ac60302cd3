#version 330 core
// Status bars: records of 5 elements, (p, the owner's size),
// (the bar icon's cell u v, the cell's extent, row), (fill, top, width,
// inner half-width), (height, row step, 0, sort depth), colour. Lengths are
// in pixels, measured from p's projection with y growing down the screen:
// the bar's frame spans x -width/2 .. width/2 and y top + row × row step ..
// that + height. Inside it the filled part, x -inner .. -inner + 2 × inner
// × fill, shows the colour and the rest a darkened colour (status.ps). The
// owner's size, the cell and the sort depth (the group's sort key) do not
// change the drawing.
#define RECORD_UNITS 5
#include "effects/records.glsl"
uniform vec4 u_screenSize;
flat out vec2 v_FillEnd;
out float v_Along;
void main()
{
    vec4 e0 = element(0), e1 = element(1), e2 = element(2), e3 = element(3);
    vec4 clip = u_WorldViewProjTransform * vec4(e0.xyz, 1.0);
    float width = e2.z, height = e3.x;
    float top = e2.y + e1.w * e3.y;
    // Pixels from the anchor, y up as in clip space.
    vec2 offset = vec2((a_Position.x - 0.5) * width, -(top + (1.0 - a_Position.y) * height));
    vec2 pixels = u_screenSize.xy;
    if (pixels.x > 0.0 && pixels.y > 0.0)
        clip.xy += offset * (2.0 / pixels) * clip.w;
    float fill = clamp(e2.x, 0.0, 1.0);
    v_FillEnd = vec2(-e2.w + 2.0 * e2.w * fill, -e2.w);
    v_Along = offset.x;
    v_TexCoord = a_Position.xy;
    v_Color = element(4);
    gl_Position = clip;
}
