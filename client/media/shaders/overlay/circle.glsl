// The highlight circles: the ring texture's coverage in the effect's colour
// (kCircleColor, set by the pixel shader before it includes this).
uniform sampler2D u_Texture;
vec4 surfaceAlbedo()
{
    float coverage = texture(u_Texture, v_TexCoord).a;
    return vec4(kCircleColor.rgb, kCircleColor.a * coverage) * v_Color;
}
const bool kSurfaceLit = false;
