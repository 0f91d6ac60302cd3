// A flat colour: the material's Color times the vertex colour.
uniform vec4 u_Color;
vec4 surfaceAlbedo()
{
    return u_Color * v_Color;
}
const bool kSurfaceLit = false;
