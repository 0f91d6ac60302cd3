#version 330 core
// Flat markers of the direct groups (an order's target icon): records of
// 4 elements, (p, size), orientation quaternion, (u, v, lift, 0), colour.
// Each is a square of `size` world units lying in the quaternion's x-y
// plane, centred `lift` units along its z axis from p, showing the atlas
// cell whose corner nearest the texture origin is (u, v) and whose extent
// is the material's "atlas_dims" (x, y). Without a texture the square is
// filled (v_Textured 0; see icon.vs).
#define RECORD_UNITS 4
#include "effects/records.glsl"
uniform sampler2D u_Texture;
uniform vec4 u_atlas_dims;
flat out float v_Textured;

vec3 rotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

void main()
{
    vec4 e0 = element(0), q = element(1), e2 = element(2);
    vec2 corner = (a_Position.xy - vec2(0.5)) * e0.w;
    vec3 p = e0.xyz + rotate(q, vec3(corner, e2.z));
    ivec2 texels = textureSize(u_Texture, 0);
    v_Textured = texels.x > 1 || texels.y > 1 ? 1.0 : 0.0;
    v_TexCoord = e2.xy + vec2(a_Position.x, 1.0 - a_Position.y) * u_atlas_dims.xy;
    v_Color = element(3);
    gl_Position = u_WorldViewProjTransform * vec4(p, 1.0);
}
