#version 330 core
// Instanced copies of one skinned mesh, each placed by its own palette.
uniform mat4 u_ViewTransform;
uniform mat4 u_ViewProjTransform;
#include "scene/vertex.glsl"
#include "scene/skin.glsl"
void main()
{
    mat4 skin = skinFromBatch();
    emit(skin * vec4(a_Position, 1.0), skin, u_ViewTransform * skin, u_ViewProjTransform);
}
