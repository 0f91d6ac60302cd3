#version 330 core
// One skinned mesh into a shadow map: placed by its bones, then by the
// map's zoom onto the region the light's receivers use.
uniform mat4 u_ViewTransform;
uniform mat4 u_ViewProjTransform;
#include "scene/vertex.glsl"
#include "scene/skin.glsl"
#include "scene/shadow_zoom.glsl"
void main()
{
    mat4 skin = skinFromPalette();
    emit(skin * vec4(a_Position, 1.0), skin, u_ViewTransform * skin, u_ViewProjTransform);
    zoomOntoShadowRegion();
}
