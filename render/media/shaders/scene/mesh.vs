#version 330 core
// One mesh placed by its world transform. Matrices are row-major with row
// vectors, so the uniforms read transposed: M * v here is v * M there.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
#include "scene/vertex.glsl"
void main()
{
    emit(vec4(a_Position, 1.0), u_WorldTransform, u_WorldViewTransform, u_WorldViewProjTransform);
}
