// Ground: the vertex colour, a little darker on steep slopes (the normal's
// turn away from the surface's own up, which the vertex colour's alpha does
// not carry, so the world y axis stands in for it).
vec4 surfaceAlbedo()
{
    float level = clamp(abs(normalize(v_Normal + vec3(0.0, 1e-4, 0.0)).y), 0.0, 1.0);
    return vec4(v_Color.rgb * mix(0.75, 1.0, level), 1.0);
}
const bool kSurfaceLit = true;
