#version 330 core
// Instanced copies of one virtual-textured mesh: row gl_InstanceID of
// BatchTransforms holds the instance's matrix as four texels (its rows),
// applied before the draw's own transforms.
uniform mat4 u_WorldViewProjTransform;
uniform mat4 u_WorldTransform;
uniform mat4 u_WorldViewTransform;
uniform sampler2D u_BatchTransforms;
#include "scene/vertex.glsl"
#include "vtex/vertex.glsl"
void main()
{
    mat4 rows = mat4(texelFetch(u_BatchTransforms, ivec2(0, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(1, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(2, gl_InstanceID), 0),
                     texelFetch(u_BatchTransforms, ivec2(3, gl_InstanceID), 0));
    // As scene/mesh_batch.vs: the columns of `rows` are the instance
    // matrix's rows, as a uniform matrix reads, so the draw's transforms
    // compose with it untransposed (transposed, normals and view positions
    // would turn the other way).
    vec4 placed = rows * vec4(a_Position, 1.0);
    v_VTCoord = a_TexCoord1;
    emit(placed, u_WorldTransform * rows, u_WorldViewTransform * rows, u_WorldViewProjTransform);
}
