#version 330 core
// The unit quad over the whole target, once per light of a collection: like
// a light drawn on its own, each covers the screen and its shader bounds it.
in vec3 a_Position;
in vec2 a_TexCoord;
out vec2 v_TexCoord;
flat out int v_Instance;
void main()
{
    v_TexCoord = a_TexCoord;
    v_Instance = gl_InstanceID;
    gl_Position = vec4(a_Position.xy * 2.0 - 1.0, 0.0, 1.0);
}
