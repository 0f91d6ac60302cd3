#version 330 core
// A planet's orbital shell: a sphere about the planet's centre (its model
// space origin), so the outward normal is the position's direction; sphere
// meshes carry no normals of their own. Matrices as in scene/mesh.vs.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldViewTransform;
in vec3 a_Position;
out vec3 v_ShellNormal;    // view space
out vec3 v_ShellPosition;  // view space
void main()
{
    v_ShellNormal = mat3(u_WorldViewTransform) * normalize(a_Position);
    v_ShellPosition = (u_WorldViewTransform * vec4(a_Position, 1.0)).xyz;
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
