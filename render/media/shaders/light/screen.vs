#version 330 core
// The unit quad (0..1) placed at PosAndScale, for the lighting passes that
// cover the target (directional lights): the clip position goes to
// light/deferred.glsl, which finds the pixel's G-buffer texel from it.
uniform vec4 u_PosAndScale;
in vec3 a_Position;
out vec4 v_ClipPosition;
void main()
{
    gl_Position = vec4(u_PosAndScale.xy + a_Position.xy * u_PosAndScale.zw, 0.0, 1.0);
    v_ClipPosition = gl_Position;
}
