#version 330 core
// Ribbon segments of 6 elements: (P0, width 0), (the point before, paramB),
// (P1, width 1), (v, v change, paramA, 0), colour 0, colour 1. The quad runs
// from P0 (corner x 0) to P1 (x 1), as wide as the widths, facing the camera.
#define RECORD_UNITS 6
#include "effects/records.glsl"
void main()
{
    vec4 e0 = element(0), e2 = element(2), e3 = element(3);
    float along = a_Position.x;
    vec3 p = mix(e0.xyz, e2.xyz, along);
    float width = mix(e0.w, e2.w, along);
    vec3 across = normalize(cross(e2.xyz - e0.xyz, u_cameraPos.xyz - p));
    v_TexCoord = vec2(e3.x + e3.y * along, a_Position.y);
    v_Color = mix(element(4), element(5), along);
    gl_Position = u_WorldViewProjTransform * vec4(p + across * ((a_Position.y - 0.5) * width), 1.0);
}
