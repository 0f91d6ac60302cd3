#version 330 core
// One mesh into a shadow map, placed by its world transform and then by the
// map's zoom onto the region the light's receivers use.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
#include "scene/vertex.glsl"
#include "light/shadow_region.glsl"
void main()
{
    emit(vec4(a_Position, 1.0), u_WorldTransform, u_WorldViewTransform, u_WorldViewProjTransform);
    vec4 r = texelFetch(u_light_shadow_region, ivec2(0, 0), 0);
    float w = gl_Position.w;
    gl_Position.xy = ((gl_Position.xy * 0.5 + 0.5 * w) * r.x + r.yz * w) * 2.0 - w;
}
