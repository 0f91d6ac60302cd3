#version 330 core
// A gas giant's sphere: a mesh of positions alone about the planet's centre
// (its model space origin), so the outward normal is the position's
// direction. Hands on what the scene's pixel shaders read, and the model
// space direction the bands are drawn along (z is the planet's axis).
// Matrices as in scene/mesh.vs.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
in vec3 a_Position;
out vec4 v_Color;
out vec2 v_TexCoord;
out vec3 v_Normal;
out vec3 v_ViewNormal;
out vec3 v_ViewPosition;
out float v_ViewDepth;
out vec3 v_GasDirection;
void main()
{
    vec3 n = length(a_Position) > 0.0 ? normalize(a_Position) : vec3(0.0, 0.0, 1.0);
    v_Color = vec4(1.0);
    v_TexCoord = vec2(0.0);
    v_Normal = mat3(u_WorldTransform) * n;
    v_ViewNormal = mat3(u_WorldViewTransform) * n;
    v_ViewPosition = (u_WorldViewTransform * vec4(a_Position, 1.0)).xyz;
    v_ViewDepth = -v_ViewPosition.z;
    v_GasDirection = n;
    gl_Position = u_WorldViewProjTransform * vec4(a_Position, 1.0);
}
