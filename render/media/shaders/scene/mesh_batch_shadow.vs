#version 330 core
// Instanced copies of one mesh into a shadow map: placed as scene/mesh_batch.vs
// places them, then by the map's zoom onto the region the light's receivers
// use, as scene/mesh_shadow.vs does for one mesh.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
uniform sampler2D u_BatchTransforms;
#include "scene/vertex.glsl"
#include "scene/shadow_zoom.glsl"
void main()
{
    mat4 rows = mat4(texelFetch(u_BatchTransforms, ivec2(0, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(1, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(2, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(3, gl_InstanceID), 0));
    vec4 placed = rows * vec4(a_Position, 1.0);
    emit(placed, u_WorldTransform * rows, u_WorldViewTransform * rows, u_WorldViewProjTransform);
    zoomOntoShadowRegion();
}
