// "qv_unit_teleport": a unit passing through a teleporter, cut by the gate's
// plane. TeleportInfo is (n, w): n in world axes, w the unit's offset from
// the gate along n; a point of the model lies at dot(v_Placed, n) + w from
// the plane, and the side beyond 0 is not drawn. The cut glows.
uniform vec4 u_TeleportInfo;
vec4 surfaceAlbedo()
{
    float side = dot(v_Placed, u_TeleportInfo.xyz) + u_TeleportInfo.w;
    if (side > 0.0)
        discard;
    float band = 1.0 - smoothstep(0.0, 0.4, -side);
    vec3 paint = unitPaint(unitTexCoord());
    return vec4(mix(paint, vec3(0.7, 0.9, 1.0), band), 1.0);
}
const bool kSurfaceLit = true;
