#version 330 core
// A light or fog drawn over its volume proxy, the light-volume sphere placed
// by the proxy's transform. The technique culls front faces, so each pixel
// the volume covers is shaded once, by the volume's far side, also with the
// camera inside it. A light drawn without a proxy comes with the unit quad
// and PosAndScale set (the lighting code zeroes it for proxies): then the
// whole target is covered, the quad mirrored to face away as the far side
// does.
uniform mat4 u_WorldViewProjTransform;
uniform vec4 u_PosAndScale;
in vec3 a_Position;
out vec4 v_ClipPosition;
#include "light/volume.glsl"
void main()
{
    if (u_PosAndScale.z != 0.0)
        gl_Position = vec4(u_PosAndScale.xy + vec2(1.0 - a_Position.x, a_Position.y) * u_PosAndScale.zw, 0.0, 1.0);
    else
        gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
