#version 330 core
// One camera-facing square per record. A record is two elements from
// InstanceBufferParams.x on: (position, size), then the colour. Matrices are
// row-major with row vectors, so M * v here is v * M there: the orientation's
// rows are the square's axes in the world.
uniform mat4 u_WorldViewProjTransform;
uniform mat3 u_OrientationTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
out vec2 v_Corner;
out vec4 v_Color;
void main()
{
    int base = u_InstanceBufferParams.x + gl_InstanceID * 2;
    vec4 placement = texelFetch(u_ParticleInstanceData, base);
    v_Color = texelFetch(u_ParticleInstanceData, base + 1);
    v_Corner = a_Position.xy - vec2(0.5);
    vec3 offset = u_OrientationTransform * vec3(v_Corner * placement.w, 0.0);
    gl_Position = u_WorldViewProjTransform * vec4(placement.xyz + offset, 1.0);
}
