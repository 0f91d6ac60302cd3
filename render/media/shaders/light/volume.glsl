// The light volumes' vertex helpers.
//
// A light volume's far side is what covers its pixels (the techniques cull
// the near faces), and its depth is never read: far vertices are kept on the
// far plane instead of being clipped, so a volume deeper than the view
// still covers every pixel it projects onto. The near plane clips as usual:
// moving near vertices would move where an edge that runs behind the camera
// is cut.
void keepInDepthRange()
{
    if (gl_Position.w > 0.0)
        gl_Position.z = min(gl_Position.z, gl_Position.w);
}

// The light-volume capsule (a sphere about +z whose upper half the sweep
// moves) turned so that its +z runs along `axis`: columns of two
// perpendiculars and the axis, unit length. A zero axis keeps +z.
mat3 sweepFrame(vec3 axis)
{
    float length2 = dot(axis, axis);
    vec3 a = length2 > 1e-12 ? axis * inversesqrt(length2) : vec3(0.0, 0.0, 1.0);
    vec3 t = abs(a.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 u = normalize(cross(t, a));
    return mat3(u, cross(a, u), a);
}

// A vertex of the capsule of `centre` and `radius` swept `sweepLength` along
// `axis` (all in one space): the upper half goes to the sweep's end.
vec3 capsuleVertex(vec3 position, vec3 centre, float radius, vec3 axis, float sweepLength)
{
    mat3 frame = sweepFrame(axis);
    vec3 p = centre + frame * (position * radius);
    if (position.z > 0.0)
        p += frame[2] * sweepLength;
    return p;
}
