// One unlit colour, the material's Color; the vertices' colours are not read
// (meshes of positions alone have none).
uniform vec4 u_Color;
vec4 surfaceAlbedo()
{
    return u_Color;
}
const bool kSurfaceLit = false;
