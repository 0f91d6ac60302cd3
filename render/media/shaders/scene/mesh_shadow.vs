#version 330 core
// One mesh into a shadow map, placed by its world transform and then by the
// map's zoom onto the region the light's receivers use.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
#include "scene/vertex.glsl"
#include "scene/shadow_zoom.glsl"
void main()
{
    emit(vec4(a_Position, 1.0), u_WorldTransform, u_WorldViewTransform, u_WorldViewProjTransform);
    zoomOntoShadowRegion();
}
