// A box light: view space to light space by light_transform (divided by w for
// a projective box), lit inside -1..1 on every axis, shining along light_dir,
// its colour through the gobo at the light-space x, y. The shadow map's depth
// test comes with the shadow-map content.
#if !defined(LIGHT_INSTANCED_BOX)
uniform mat4 u_light_transform;
uniform vec4 u_light_dir;
#endif
uniform sampler2D u_light_gobo;

vec4 boxLight(bool gobo, bool specular)
{
    Surface s = readSurface();
    vec4 q = u_light_transform * vec4(s.position, 1.0);
    vec3 p = q.xyz / q.w;
    if (any(greaterThan(abs(p), vec3(1.0))))
        return vec4(0.0);
    vec3 c = shade(s, -u_light_dir.xyz, specular);
    if (gobo)
        c *= texture(u_light_gobo, p.xy * 0.5 + 0.5).rgb;
    return vec4(c, 0.0);
}
