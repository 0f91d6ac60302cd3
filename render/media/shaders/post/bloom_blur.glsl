// The 13-tap Gaussian in 7 bilinear samples along one axis: the weights
// texture holds (weight, offset in texels) for the centre and three pairs.
uniform sampler2D u_PostSourceTexture;
uniform sampler2D u_BlurWeightsTexture;
in vec2 v_TexCoord;
out vec4 fragColor;

vec4 blur(vec2 axis)
{
    vec2 texel = axis / vec2(textureSize(u_PostSourceTexture, 0));
    vec2 centre = texelFetch(u_BlurWeightsTexture, ivec2(0, 0), 0).rg;
    vec3 sum = texture(u_PostSourceTexture, v_TexCoord).rgb * centre.x;
    for (int i = 1; i < 4; ++i) {
        vec2 wo = texelFetch(u_BlurWeightsTexture, ivec2(0, i), 0).rg;
        sum += texture(u_PostSourceTexture, v_TexCoord + texel * wo.y).rgb * wo.x;
        sum += texture(u_PostSourceTexture, v_TexCoord - texel * wo.y).rgb * wo.x;
    }
    return vec4(sum, 1.0);
}
