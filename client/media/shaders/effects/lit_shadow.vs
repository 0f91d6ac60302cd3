#version 330 core
// The colour records of effects/color.vs into a shadow map: the same quad,
// then the map's zoom onto the region the light's receivers use.
#define RECORD_UNITS 4
#include "effects/records.glsl"
#include "scene/shadow_zoom.glsl"
void main()
{
    vec4 e0 = element(0), e1 = element(1);
    v_TexCoord = a_Position.xy;
    v_Color = element(3);
    gl_Position = u_WorldViewProjTransform * vec4(quadCorner(e0.xyz, e0.w, e1.x, e1.y, e1.z, a_Position.xy), 1.0);
    zoomOntoShadowRegion();
}
