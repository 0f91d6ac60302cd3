#version 330 core
// One virtual-textured mesh placed by its world transform, as the scene's
// meshes are, with its virtual texture coordinates.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
#include "scene/vertex.glsl"
#include "vtex/vertex.glsl"
void main()
{
    v_VTCoord = a_TexCoord1;
    emit(vec4(a_Position, 1.0), u_WorldTransform, u_WorldViewTransform, u_WorldViewProjTransform);
}
