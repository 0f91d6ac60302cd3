#version 330 core
// Records of 3 elements: (p, rotation), (sx, sy, cameraPush, polyAdjustCenter), unused.
#define RECORD_UNITS 3
#include "effects/records.glsl"
void main()
{
    vec4 e0 = element(0), e1 = element(1);
    v_TexCoord = a_Position.xy;
    v_Color = vec4(1.0);
    gl_Position = u_WorldViewProjTransform * vec4(quadCorner(e0.xyz, e0.w, e1.x, e1.y, e1.z, a_Position.xy), 1.0);
}
