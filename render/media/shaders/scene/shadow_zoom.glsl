// The shadow map's zoom onto the region the light's receivers use, applied
// to gl_Position after a caster is placed: the region texel is (scale,
// offset x, offset y, 1), a light-space point at u, v (0..1) lying at
// (u, v) * scale + offset in the map (light/shadow_region.glsl). Includes
// do not nest, so the uniform is declared here as well.
uniform sampler2D u_light_shadow_region;

void zoomOntoShadowRegion()
{
    vec4 r = texelFetch(u_light_shadow_region, ivec2(0, 0), 0);
    float w = gl_Position.w;
    gl_Position.xy = ((gl_Position.xy * 0.5 + 0.5 * w) * r.x + r.yz * w) * 2.0 - w;
}
