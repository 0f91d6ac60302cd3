#version 330 core
// The impostor cross of one far copy: texels 2i and 2i + 1 of BatchTransforms
// hold the copy's translation and scale, then its rotation quaternion.
uniform mat4 u_WorldViewProjTransform;
uniform samplerBuffer u_BatchTransforms;
in vec3 a_Position;
in vec2 a_TexCoord;
out vec2 v_TexCoord;

vec3 rotate(vec4 q, vec3 v)
{
    return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v);
}

void main()
{
    vec4 placement = texelFetch(u_BatchTransforms, 2 * gl_InstanceID);
    vec4 q = texelFetch(u_BatchTransforms, 2 * gl_InstanceID + 1);
    v_TexCoord = a_TexCoord;
    gl_Position = u_WorldViewProjTransform * vec4(rotate(q, a_Position * placement.w) + placement.xyz, 1.0);
}
