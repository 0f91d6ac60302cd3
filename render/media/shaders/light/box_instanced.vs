#version 330 core
// One light of a projective-box collection per instance: the light-volume
// cube through the instance's light-volume-to-view matrix (float4 4 to 7 of
// its block of ten, column by column), back faces culled as
// light/box_volume.vs.
uniform samplerBuffer u_LightInstanceData;
uniform ivec4 u_InstanceBufferParams;
uniform mat4 u_ProjTransform;
in vec3 a_Position;
out vec4 v_ClipPosition;
#include "light/volume.glsl"
flat out int v_Instance;
void main()
{
    v_Instance = gl_InstanceID;
    int base = u_InstanceBufferParams.x + gl_InstanceID * 10;
    mat4 volumeToView = mat4(texelFetch(u_LightInstanceData, base + 4), texelFetch(u_LightInstanceData, base + 5),
                             texelFetch(u_LightInstanceData, base + 6), texelFetch(u_LightInstanceData, base + 7));
    gl_Position = u_ProjTransform * (volumeToView * vec4(a_Position, 1.0));
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
