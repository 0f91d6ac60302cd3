// A box light: view space to light space by light_transform (divided by w for
// a projective box), lit inside -1..1 on every axis, shining along light_dir,
// its colour through the gobo at the light-space x, y, and with a shadow map
// dimmed where the map holds a nearer caster. Included after
// light/shadow_region.glsl.
#if !defined(LIGHT_INSTANCED_BOX)
uniform mat4 u_light_transform;
uniform vec4 u_light_dir;
#endif
uniform sampler2D u_light_gobo;
// Compared with GL_GEQUAL: 1 where the receiver's depth is at or beyond the
// nearest caster's, that is shadowed.
uniform sampler2DShadow u_light_shadow;

// Receivers sit this far nearer the light when compared, so a surface that
// is its own caster does not shadow itself through the G-buffer's rounding.
const float kShadowReceiverBias = 0.002;

float boxShadow(vec3 p)
{
    float depth = p.z * 0.5 + 0.5 - kShadowReceiverBias;
    return 1.0 - texture(u_light_shadow, vec3(shadowRegionUv(p.xy * 0.5 + 0.5), depth));
}

vec4 boxLight(bool gobo, bool specular, bool shadow)
{
    Surface s = readSurface();
    vec4 q = u_light_transform * vec4(s.position, 1.0);
    vec3 p = q.xyz / q.w;
    if (any(greaterThan(abs(p), vec3(1.0))))
        return vec4(0.0);
    vec3 c = shade(s, -u_light_dir.xyz, specular);
    if (gobo)
        c *= texture(u_light_gobo, p.xy * 0.5 + 0.5).rgb;
    if (shadow)
        c *= boxShadow(p);
    return vec4(c, 0.0);
}
