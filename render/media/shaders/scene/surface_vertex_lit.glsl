// The vertex colour, lit.
vec4 surfaceAlbedo()
{
    return vec4(v_Color.rgb, 1.0);
}
const bool kSurfaceLit = true;
