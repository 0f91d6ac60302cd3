// "qv_unit_dead": a wreck. The paint and the army colours are burnt down to a
// dark remnant of the diffuse, streaked with GrimeTexture where NoiseTexture
// says; BuildInfo.x (the entity id) shifts both so that wrecks differ.
uniform vec4 u_BuildInfo;
uniform sampler2D u_NoiseTexture;
uniform sampler2D u_GrimeTexture;
vec4 surfaceAlbedo()
{
    vec2 uv = unitTexCoord();
    vec2 seed = fract(vec2(u_BuildInfo.x * 0.6180339, u_BuildInfo.x * 0.3819660));
    float noise = texture(u_NoiseTexture, uv + seed).r;
    vec3 grime = texture(u_GrimeTexture, uv * 2.0 + seed).rgb;
    vec3 burnt = texture(u_DiffuseTexture, uv).rgb * 0.5;
    return vec4(mix(burnt, grime * 0.45, clamp(noise, 0.0, 1.0)), 1.0);
}
const bool kSurfaceLit = true;
