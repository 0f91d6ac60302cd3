#version 330 core
// The copies of a batched mesh group into a shadow map: placed as
// scene/mesh_batchadv.vs places them, then by the map's zoom onto the region
// the light's receivers use, as scene/mesh_shadow.vs does for one mesh.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
uniform samplerBuffer u_BatchTransforms;
#include "scene/vertex.glsl"
#include "scene/shadow_zoom.glsl"

vec3 rotate(vec4 q, vec3 v)
{
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
}

void main()
{
    vec4 placement = texelFetch(u_BatchTransforms, 2 * gl_InstanceID);
    vec4 q = texelFetch(u_BatchTransforms, 2 * gl_InstanceID + 1);
    float s = placement.w;
    mat4 instance = mat4(vec4(rotate(q, vec3(s, 0.0, 0.0)), 0.0), vec4(rotate(q, vec3(0.0, s, 0.0)), 0.0),
                         vec4(rotate(q, vec3(0.0, 0.0, s)), 0.0), vec4(placement.xyz, 1.0));
    emit(instance * vec4(a_Position, 1.0), u_WorldTransform * instance, u_WorldViewTransform * instance,
         u_WorldViewProjTransform);
    zoomOntoShadowRegion();
}
