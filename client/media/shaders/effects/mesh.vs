#version 330 core
// One mesh a record of 4 elements: (p, age), (sx, sy, polyAdjustCenter, rampV),
// orientation quaternion, colour. The group's mesh is scaled by (sx, sy, sx),
// turned and placed at p.
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
in vec2 a_TexCoord;
out vec2 v_TexCoord;
out vec4 v_Color;

vec4 element(int i)
{
    return texelFetch(u_ParticleInstanceData, u_InstanceBufferParams.x + gl_InstanceID * 4 + i);
}

vec3 rotate(vec4 q, vec3 v)
{
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

void main()
{
    vec4 e0 = element(0), e1 = element(1), q = element(2);
    vec3 local = a_Position * vec3(e1.x, e1.y, e1.x);
    v_TexCoord = a_TexCoord;
    v_Color = element(3);
    gl_Position = u_WorldViewProjTransform * vec4(e0.xyz + rotate(q, local), 1.0);
}
