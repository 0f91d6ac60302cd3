// A layer distance field's lights (the range-ring and fog-of-war fields):
// each writes how far inside its reach the surface behind the pixel is,
// mapped to 0..1 by the field's range ("ldf_range": scale, bias), 0 at the
// edge of the reach and beyond it. The techniques blend by max, so the
// field holds the union of every light's reach, and the resolve finds the
// union's edge where the value falls to 0. Included after
// light/deferred.glsl (with DEFERRED_UV_FROM_CLIP: the field's target need
// not be the G-buffer's size).
uniform vec4 u_ldf_range;

float reachValue(float inside)
{
    return clamp(inside * u_ldf_range.x + u_ldf_range.y, 0.0, 1.0);
}

// A point light: the sphere of its radius about its centre (view space).
float pointReach(vec4 centreRadius)
{
    Surface s = readSurface();
    return reachValue(centreRadius.w - length(s.position - centreRadius.xyz));
}

// A capsule light: the same about its sweep, from the centre along the unit
// axis for its length (w).
float capsuleReach(vec4 centreRadius, vec4 sweep)
{
    Surface s = readSurface();
    vec3 c = centreRadius.xyz;
    float t = clamp(dot(s.position - c, sweep.xyz), 0.0, sweep.w);
    return reachValue(centreRadius.w - length(c + sweep.xyz * t - s.position));
}
