// "qv_unit": the unit's paint, lit.
vec4 surfaceAlbedo()
{
    return vec4(unitPaint(unitTexCoord()), 1.0);
}
const bool kSurfaceLit = true;
