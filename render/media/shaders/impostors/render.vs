#version 330 core
// One picture of a batched group's mesh: WorldViewProjTransform fits the
// mesh's box into the panel.
uniform mat4 u_WorldViewProjTransform;
in vec3 a_Position;
in vec3 a_Normal;
out vec3 v_Normal;
void main()
{
    v_Normal = a_Normal;
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
