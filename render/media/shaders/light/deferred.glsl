// What every deferred light reads: the surface behind the pixel from the
// G-buffer (albedo, window depth, normal mapped to 0..1), in view space.
uniform sampler2D u_GBufferMaterial;
uniform sampler2D u_GBufferDepth;
uniform sampler2D u_GBufferNormal;
uniform mat4 u_ProjTransform;
#if !defined(LIGHT_INSTANCED_POINT) && !defined(LIGHT_INSTANCED_BOX)
uniform vec4 u_light_diffuse;
#endif
uniform vec4 u_light_specular_color;
in vec2 v_TexCoord;
out vec4 fragColor;

struct Surface {
    vec3 albedo;
    vec3 position;
    vec3 normal;
};

Surface readSurface()
{
    Surface s;
    s.albedo = texture(u_GBufferMaterial, v_TexCoord).rgb;
    float depth = texture(u_GBufferDepth, v_TexCoord).r;
    vec4 view = inverse(u_ProjTransform) * vec4(v_TexCoord * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    s.position = view.xyz / view.w;
    vec3 n = texture(u_GBufferNormal, v_TexCoord).xyz * 2.0 - 1.0;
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
