// What every deferred light reads: the surface behind the pixel from the
// G-buffer (albedo, window depth, normal mapped to 0..1), in view space.
// Lights draw into a target of the G-buffer's size, so the fragment's own
// position names its texel, the same whatever covered it (a light's volume,
// the whole target's quad): a light lights a pixel alike however it is
// drawn. A pass into a target of another size defines DEFERRED_UV_FROM_CLIP
// and takes the texel from the clip position its vertex shader hands on.
uniform sampler2D u_GBufferMaterial;
uniform sampler2D u_GBufferDepth;
uniform sampler2D u_GBufferNormal;
uniform mat4 u_ProjTransform;
#if !defined(LIGHT_INSTANCED_POINT) && !defined(LIGHT_INSTANCED_BOX)
uniform vec4 u_light_diffuse;
#endif
uniform vec4 u_light_specular_color;
#if defined(DEFERRED_UV_FROM_CLIP)
in vec4 v_ClipPosition;
#endif
out vec4 fragColor;

struct Surface {
    vec3 albedo;
    vec3 position;
    vec3 normal;
};

Surface readSurface()
{
    Surface s;
#if defined(DEFERRED_UV_FROM_CLIP)
    vec2 ndc = v_ClipPosition.xy / v_ClipPosition.w;
    vec2 uv = ndc * 0.5 + 0.5;
#else
    vec2 uv = gl_FragCoord.xy / vec2(textureSize(u_GBufferDepth, 0));
    vec2 ndc = uv * 2.0 - 1.0;
#endif
    s.albedo = texture(u_GBufferMaterial, uv).rgb;
    float depth = texture(u_GBufferDepth, uv).r;
    vec4 view = inverse(u_ProjTransform) * vec4(ndc, depth * 2.0 - 1.0, 1.0);
    s.position = view.xyz / view.w;
    vec3 n = texture(u_GBufferNormal, uv).xyz * 2.0 - 1.0;
    s.normal = length(n) > 1e-5 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    return s;
}

// Lambert, with a Blinn-Phong highlight when asked for.
vec3 shade(Surface s, vec3 toLight, bool specular)
{
    vec3 c = s.albedo * u_light_diffuse.rgb * max(dot(s.normal, toLight), 0.0);
    if (specular) {
        vec3 h = normalize(toLight + normalize(-s.position));
        c += u_light_specular_color.rgb * pow(max(dot(s.normal, h), 0.0), 32.0);
    }
    return c;
}
