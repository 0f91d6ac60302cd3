// The G-buffer a render chain reads: 0 lit colour, 1 albedo, 2 depth (one
// float), 3 the view-space normal (each axis mapped from -1..1 to 0..1), the
// space the deferred lights work in.
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outAlbedo;
layout(location = 2) out vec4 outDepth;
layout(location = 3) out vec4 outNormal;

// A mesh without normals (positions alone) gets its facets' own, from how
// the view-space position changes across the pixel.
vec3 facetNormal()
{
    vec3 c = cross(dFdx(v_ViewPosition), dFdy(v_ViewPosition));
    return length(c) > 0.0 ? normalize(c) : vec3(0.0, 0.0, 1.0);
}

void writeGBuffer(vec3 lit, vec4 albedo)
{
    vec3 n = length(v_ViewNormal) > 1e-5 ? normalize(v_ViewNormal) : facetNormal();
    outColor = vec4(lit, albedo.a);
    outAlbedo = albedo;
    outDepth = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
    outNormal = vec4(n * 0.5 + 0.5, 1.0);
}
