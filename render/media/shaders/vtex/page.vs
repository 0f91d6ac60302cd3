#version 330 core
// One vertex of a virtual texture page, read from the page vertex buffer by
// its number: position (texture coordinates 0..1) in xy, texture coordinates
// in zw. The page transform places the page in its cache slot; matrices are
// row-major with row vectors, so M * v here is v * M there.
uniform samplerBuffer u_PageVertices;
uniform mat4 u_WorldViewProjTransform;
out vec2 v_TexCoord;
void main()
{
    vec4 v = texelFetch(u_PageVertices, gl_VertexID);
    v_TexCoord = v.zw;
    gl_Position = u_WorldViewProjTransform * vec4(v.xy, 0.0, 1.0);
}
