#version 330 core
// Records of 2 elements: (p, rotation), (sx, sy, cameraPush, alpha).
#define RECORD_UNITS 2
#include "effects/records.glsl"
void main()
{
    vec4 e0 = element(0), e1 = element(1);
    v_TexCoord = a_Position.xy;
    v_Color = vec4(1.0, 1.0, 1.0, e1.w);
    gl_Position = u_WorldViewProjTransform * vec4(quadCorner(e0.xyz, e0.w, e1.x, e1.y, e1.z, a_Position.xy), 1.0);
}
