// The material's Texture times the vertex colour (glyphs and interface quads
// carry their colour on the vertices).
uniform sampler2D u_Texture;
vec4 surfaceAlbedo()
{
    return texture(u_Texture, v_TexCoord) * v_Color;
}
const bool kSurfaceLit = false;
