// One fixed key light and an ambient term, until lighting environments
// light the scene.
vec3 shade(vec3 albedo, vec3 normal)
{
    vec3 toLight = normalize(vec3(0.4, 0.8, 0.45));
    float n = length(normal) > 1e-5 ? max(dot(normalize(normal), toLight), 0.0) : 1.0;
    return albedo * (0.3 + 0.7 * n);
}
