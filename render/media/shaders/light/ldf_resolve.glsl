// A layer distance field's resolve: the accumulated reach ("ldf_result",
// 0 outside every light's reach, rising to 1 one range inside its edge)
// turned into a cover in the resolve light's colour, alpha-blended over the
// lit image. "ldf_layer" = (layer value, flag, softness, softness mode):
// - flag set (range rings): a band just inside the edge of the reach, full
//   at the edge and fading inward over the softness (a fraction of the
//   band; 0: one flat band);
// - flag clear (fog of war): everything out of reach, clearing inward over
//   the softness (0: a hard edge).
// Softness mode 0 eases with smoothstep, 1 ramps linearly. Included after
// light/deferred.glsl.
uniform sampler2D u_ldf_result;
uniform vec4 u_ldf_layer;

float ldfRamp(float x, float softness, float mode)
{
    if (!(softness > 0.0))
        return x > 0.0 ? 1.0 : 0.0;
    return mode > 0.5 ? clamp(x / softness, 0.0, 1.0) : smoothstep(0.0, softness, x);
}

float ldfCover(vec2 uv)
{
    float v = texture(u_ldf_result, uv).r;
    if (u_ldf_layer.y != 0.0)
        return v > 0.0 ? ldfRamp(1.0 - v, u_ldf_layer.z, u_ldf_layer.w) : 0.0;
    return 1.0 - ldfRamp(v, u_ldf_layer.z, u_ldf_layer.w);
}
