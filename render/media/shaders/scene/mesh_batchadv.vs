#version 330 core
// Copies of one mesh in a batched mesh group. Texels 2i and 2i + 1 of
// BatchTransforms hold copy i's translation and scale, then its rotation
// quaternion; WorldViewProjTransform carries the group's transform and the
// view, WorldTransform the group's transform alone.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
uniform samplerBuffer u_BatchTransforms;
#include "scene/vertex.glsl"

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
}
