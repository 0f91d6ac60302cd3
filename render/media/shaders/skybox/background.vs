#version 330 core
// The unit quad over the whole target: the world transform sizes it to the
// viewport's pixels and the view-projection maps those onto the target.
// Matrices are row-major with row vectors, read transposed here.
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
out vec2 v_Device;
void main()
{
    gl_Position = u_WorldViewProjTransform * vec4(a_Position.xy, 0.0, 1.0);
    v_Device = gl_Position.xy / gl_Position.w;
}
