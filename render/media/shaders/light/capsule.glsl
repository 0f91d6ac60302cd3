// A capsule light: a point light moved to the nearest point of its sweep
// (from the centre along light_sweep_axis for its length, w).
#if !defined(LIGHT_INSTANCED_CAPSULE)
uniform vec4 u_light_center_radius;
uniform vec4 u_light_sweep_axis;
#endif

vec4 capsuleLight(bool specular)
{
    Surface s = readSurface();
    vec3 c = u_light_center_radius.xyz;
    float t = clamp(dot(s.position - c, u_light_sweep_axis.xyz), 0.0, u_light_sweep_axis.w);
    vec3 toLight = c + u_light_sweep_axis.xyz * t - s.position;
    float d = length(toLight);
    float falloff = clamp(1.0 - d / max(u_light_center_radius.w, 1e-6), 0.0, 1.0);
    return vec4(shade(s, toLight / max(d, 1e-6), specular) * falloff, 0.0);
}
