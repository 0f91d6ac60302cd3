#version 330 core
// A capsule light drawn over its volume proxy, the light-volume capsule (see
// light/volume.glsl) turned along the light's sweep and stretched to its end,
// built in view space from the light's own parameters. Front faces culled
// and the unit quad without a proxy, as light/volume.vs.
uniform mat4 u_ProjTransform;
uniform vec4 u_light_center_radius;
uniform vec4 u_light_sweep_axis;
uniform vec4 u_PosAndScale;
in vec3 a_Position;
out vec4 v_ClipPosition;
#include "light/volume.glsl"
void main()
{
    if (u_PosAndScale.z != 0.0) {
        gl_Position = vec4(u_PosAndScale.xy + vec2(1.0 - a_Position.x, a_Position.y) * u_PosAndScale.zw, 0.0, 1.0);
    } else {
        vec3 view = capsuleVertex(a_Position, u_light_center_radius.xyz, u_light_center_radius.w,
                                  u_light_sweep_axis.xyz, u_light_sweep_axis.w);
        gl_Position = u_ProjTransform * vec4(view, 1.0);
    }
    keepInDepthRange();
    v_ClipPosition = gl_Position;
}
