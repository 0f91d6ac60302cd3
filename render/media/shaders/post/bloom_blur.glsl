// The 13-tap Gaussian along one axis: the weights texture holds (weight,
// offset in texels) for the centre and three pairs of neighbours, each pair
// as one bilinear sample between its two texels. The pairs are split back
// into their two taps here and the 13 texels fetched without filtering: the
// same sum, at half the texel reads of 7 filtered samples (each of which
// reads 4 texels of the half-float image), which is most of the stage's
// time on a software rasterizer. The source and the target are the same
// size; the edges are clamped, as the source's sampler clamps.
uniform sampler2D u_PostSourceTexture;
uniform sampler2D u_BlurWeightsTexture;
in vec2 v_TexCoord;
out vec4 fragColor;

vec4 blur(ivec2 axis)
{
    ivec2 size = textureSize(u_PostSourceTexture, 0);
    ivec2 last = max(size - 1, ivec2(0));
    ivec2 p = clamp(ivec2(v_TexCoord * vec2(size)), ivec2(0), last);
    vec3 sum = texelFetch(u_PostSourceTexture, p, 0).rgb * texelFetch(u_BlurWeightsTexture, ivec2(0, 0), 0).r;
    for (int i = 1; i < 4; ++i) {
        // Pair i covers taps 2i-1 and 2i: its offset lies between them by
        // the far tap's share of the pair's weight.
        vec2 wo = texelFetch(u_BlurWeightsTexture, ivec2(0, i), 0).rg;
        float far = wo.x * (wo.y - float(2 * i - 1));
        float near = wo.x - far;
        ivec2 n = axis * (2 * i - 1), f = axis * (2 * i);
        sum += (texelFetch(u_PostSourceTexture, clamp(p + n, ivec2(0), last), 0).rgb +
                texelFetch(u_PostSourceTexture, clamp(p - n, ivec2(0), last), 0).rgb) * near;
        sum += (texelFetch(u_PostSourceTexture, clamp(p + f, ivec2(0), last), 0).rgb +
                texelFetch(u_PostSourceTexture, clamp(p - f, ivec2(0), last), 0).rgb) * far;
    }
    return vec4(sum, 1.0);
}
