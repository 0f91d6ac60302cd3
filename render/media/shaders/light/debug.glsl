// Debug views of a light: its lit extent as a flat quarter of its colour.
vec4 debugExtent(vec4 lit)
{
    return any(greaterThan(lit.rgb, vec3(0.0))) ? vec4(u_light_diffuse.rgb * 0.25, 0.0) : vec4(0.0);
}
