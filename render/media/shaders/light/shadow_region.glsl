// The shadow map's zoom, (scale, offset x, offset y, 1): a light-space point
// at u, v (0..1) lies at (u, v) * scale + offset in the map.
uniform sampler2D u_light_shadow_region;

vec2 shadowRegionUv(vec2 uv)
{
    vec4 r = texelFetch(u_light_shadow_region, ivec2(0, 0), 0);
    return uv * r.x + r.yz;
}
