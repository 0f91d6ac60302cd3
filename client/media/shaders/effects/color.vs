#version 330 core
// Records of 4 elements: (p, rotation), (sx, sy, cameraPush, polyAdjustCenter),
// (age, rampV, 0, 0), colour.
#define RECORD_UNITS 4
#include "effects/records.glsl"
void main()
{
    vec4 e0 = element(0), e1 = element(1);
    v_TexCoord = a_Position.xy;
    v_Color = element(3);
    gl_Position = u_WorldViewProjTransform * vec4(quadCorner(e0.xyz, e0.w, e1.x, e1.y, e1.z, a_Position.xy), 1.0);
}
