// Open water: a deep blue that lets part of the ground show through.
vec4 surfaceAlbedo()
{
    return vec4(0.08, 0.28, 0.52, 0.65);
}
const bool kSurfaceLit = true;
