// "qv_unit_fab": a unit being built (or only partly known) rises from its
// base. BuildInfo is (fraction built, texel info, length of the model
// bounds' largest corner, that corner's z): model heights up to the fraction
// of the corner's z stand, their edge roughened by NoiseTexture and lit in
// the nanolathe's blue; above it nothing is drawn. At a fraction of 1 the
// whole model stands.
uniform vec4 u_BuildInfo;
uniform sampler2D u_NoiseTexture;
vec4 surfaceAlbedo()
{
    float top = max(u_BuildInfo.w, 1e-3);
    float height = clamp(v_ModelPosition.z / top, 0.0, 1.0);
    float scale = max(u_BuildInfo.z, 1e-3);
    float noise = texture(u_NoiseTexture, v_ModelPosition.xy / scale + v_ModelPosition.zz * 0.37 / scale).r;
    // 1.1 f - 0.05 against the height give or take 0.05: nothing at 0, all at 1.
    float edge = u_BuildInfo.x * 1.1 - 0.05 - (height + 0.1 * (noise - 0.5));
    if (edge < 0.0)
        discard;
    float band = 1.0 - smoothstep(0.0, 0.06, edge);
    vec3 paint = unitPaint(unitTexCoord());
    return vec4(mix(paint, vec3(0.45, 0.8, 1.0), band), 1.0);
}
const bool kSurfaceLit = true;
