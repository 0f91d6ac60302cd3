#version 330 core
// A box light drawn over its volume proxy, the light-volume cube (its faces
// turned inward) placed by the light's volume transform. The technique culls
// back faces, which leaves the far faces: each pixel the box covers is
// shaded once, also with the camera inside it. Without a proxy the unit
// quad covers the target as it comes (see light/volume.vs).
uniform mat4 u_WorldViewProjTransform;
uniform vec4 u_PosAndScale;
in vec3 a_Position;
out vec4 v_ClipPosition;
#include "light/volume.glsl"
void main()
{
    if (u_PosAndScale.z != 0.0)
        gl_Position = vec4(u_PosAndScale.xy + a_Position.xy * u_PosAndScale.zw, 0.0, 1.0);
    else
        gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
