#version 330 core
// One light of a point-light collection per instance: the light-volume
// sphere scaled by the instance's radius at its centre (block of two float4
// from the page offset in InstanceBufferParams.x, scene space), front faces
// culled as light/volume.vs.
uniform samplerBuffer u_LightInstanceData;
uniform ivec4 u_InstanceBufferParams;
uniform mat4 u_ViewTransform;
uniform mat4 u_ProjTransform;
in vec3 a_Position;
out vec4 v_ClipPosition;
#include "light/volume.glsl"
flat out int v_Instance;
void main()
{
    v_Instance = gl_InstanceID;
    vec4 p = texelFetch(u_LightInstanceData, u_InstanceBufferParams.x + gl_InstanceID * 2);
    gl_Position = u_ProjTransform * (u_ViewTransform * vec4(p.xyz + a_Position * p.w, 1.0));
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
