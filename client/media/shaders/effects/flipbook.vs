#version 330 core
// Records of 4 elements: (p, rotation), (sx, sy, cameraPush, polyAdjustCenter),
// (cell u, cell v, 0, 0), colour. FlipbookParams.xy is one cell's size.
#define RECORD_UNITS 4
#include "effects/records.glsl"
uniform vec4 u_FlipbookParams;
void main()
{
    vec4 e0 = element(0), e1 = element(1), e2 = element(2);
    v_TexCoord = e2.xy + a_Position.xy * u_FlipbookParams.xy;
    v_Color = element(3);
    gl_Position = u_WorldViewProjTransform * vec4(quadCorner(e0.xyz, e0.w, e1.x, e1.y, e1.z, a_Position.xy), 1.0);
}
