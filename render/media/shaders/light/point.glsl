// A point light of centre and radius in view space, fading linearly to 0 at
// its radius.
#if !defined(LIGHT_INSTANCED_POINT)
uniform vec4 u_light_center_radius;
#endif

vec4 pointLight(bool specular)
{
    Surface s = readSurface();
    vec3 toLight = u_light_center_radius.xyz - s.position;
    float d = length(toLight);
    float falloff = clamp(1.0 - d / max(u_light_center_radius.w, 1e-6), 0.0, 1.0);
    return vec4(shade(s, toLight / max(d, 1e-6), specular) * falloff, 0.0);
}
