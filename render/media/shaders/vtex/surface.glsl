// A scene surface over a virtual texture: the surface's own albedo (its
// plainAlbedo, the scene surface renamed before it) tinted by the page
// cache's colour where the surface is.
vec4 surfaceAlbedo()
{
    vec4 plain = plainAlbedo();
    return vec4(vtDiffuse(v_VTCoord).rgb * plain.rgb, plain.a);
}
