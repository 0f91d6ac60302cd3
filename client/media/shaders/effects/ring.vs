#version 330 core
// A unit's selection or hover ring: records of 4 elements, (p, diameter),
// the unit's orientation quaternion, (r, g, lift, 0), (b, a, diameter,
// inverse thickness). The ring lies in the quaternion's x-y plane (the
// ground under the unit), `lift` units along its z axis from p, spanning
// the diameter in world units; ring.ps cuts the band out of the square.
#define RECORD_UNITS 4
#include "effects/records.glsl"
out vec2 v_Local;
flat out float v_Inner;

vec3 rotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

void main()
{
    vec4 e0 = element(0), q = element(1), e2 = element(2), e3 = element(3);
    v_Local = (a_Position.xy - vec2(0.5)) * 2.0;  // -1..1 across the ring
    vec3 p = e0.xyz + rotate(q, vec3(v_Local * 0.5 * e0.w, e2.z));
    // The band's inner edge, as a fraction of the radius: the thickness
    // (1 / inverse thickness) is in world units like the diameter, so a
    // 40-unit ring of thickness 1 is a thin band at the rim, and a band
    // thicker than the radius fills the disc.
    float radius = 0.5 * e3.z;
    v_Inner = e3.w > 0.0 && radius > 0.0 ? max(0.0, 1.0 - 1.0 / (e3.w * radius)) : 0.0;
    v_TexCoord = a_Position.xy;
    v_Color = vec4(e2.x, e2.y, e3.x, e3.y);
    gl_Position = u_WorldViewProjTransform * vec4(p, 1.0);
}
