#version 330 core
// One skinned mesh: placed by its bones (scene/skin.glsl), then viewed.
uniform mat4 u_ViewTransform;
uniform mat4 u_ViewProjTransform;
#include "scene/vertex.glsl"
#include "scene/skin.glsl"
void main()
{
    mat4 skin = skinFromPalette();
    emit(skin * vec4(a_Position, 1.0), skin, u_ViewTransform * skin, u_ViewProjTransform);
}
