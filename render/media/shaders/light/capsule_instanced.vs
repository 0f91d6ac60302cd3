#version 330 core
// One light of a capsule-light collection per instance: the light-volume
// capsule (see light/volume.glsl) at the instance's centre and radius,
// turned along its unit sweep axis and stretched by the sweep's length
// (blocks of two float4, scene space); front faces culled as light/volume.vs.
uniform samplerBuffer u_LightInstanceData;
uniform ivec4 u_InstanceBufferParams;
uniform mat4 u_ViewTransform;
uniform mat4 u_ProjTransform;
in vec3 a_Position;
out vec4 v_ClipPosition;
flat out int v_Instance;
#include "light/volume.glsl"
void main()
{
    v_Instance = gl_InstanceID;
    int base = u_InstanceBufferParams.x + gl_InstanceID * 2;
    vec4 p = texelFetch(u_LightInstanceData, base);
    vec4 a = texelFetch(u_LightInstanceData, base + 1);
    vec3 world = capsuleVertex(a_Position, p.xyz, p.w, a.xyz, a.w);
    gl_Position = u_ProjTransform * (u_ViewTransform * vec4(world, 1.0));
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
