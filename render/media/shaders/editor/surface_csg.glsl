// A brush preview: the material's Color alone. Brush models carry their
// biome colours in the vertices, which a preview does not show.
uniform vec4 u_Color;
vec4 surfaceAlbedo()
{
    return u_Color;
}
const bool kSurfaceLit = false;
