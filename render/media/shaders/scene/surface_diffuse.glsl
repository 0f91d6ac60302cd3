// One lit colour, the material's DiffuseColor; the vertices' colours are not
// read (meshes of positions alone have none).
uniform vec4 u_DiffuseColor;
vec4 surfaceAlbedo()
{
    return u_DiffuseColor;
}
const bool kSurfaceLit = true;
