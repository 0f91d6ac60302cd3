#version 330 core
// Records of 5 elements: (p, rotation), (sx, sy, cameraPush, polyAdjustCenter),
// (age, rampV, cell u, cell v), (direction, 0), colour. The quad's width
// lies along the direction, its height across it, facing the camera.
#define RECORD_UNITS 5
#include "effects/records.glsl"
uniform vec4 u_FlipbookParams;
void main()
{
    vec4 e0 = element(0), e1 = element(1), e2 = element(2), e3 = element(3);
    vec3 p = e0.xyz;
    vec3 along = normalize(e3.xyz);
    vec3 across = normalize(cross(along, u_cameraPos.xyz - p));
    vec2 c = a_Position.xy - vec2(0.5);
    vec2 cell = u_FlipbookParams.x > 0.0 && u_FlipbookParams.x < 1.0 ? u_FlipbookParams.xy : vec2(1.0);
    v_TexCoord = e2.zw + a_Position.xy * cell;
    v_Color = element(4);
    gl_Position = u_WorldViewProjTransform * vec4(p + along * (c.x * e1.x) + across * (c.y * e1.y), 1.0);
}
