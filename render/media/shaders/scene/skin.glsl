// Skinning: a vertex's placement is its bones' matrices blended by its
// weights (four bones a vertex, the weights summing to one). The palette is
// WorldTransformArray for a part drawn on its own, or, for instanced
// copies, the copy's row of BatchTransforms, four texels a bone (the
// matrix's rows, read as a uniform matrix reads). Includes do not nest:
// scene/vertex.glsl declares the other inputs.
in vec4 a_Weights;
in vec4 a_Bones;
uniform mat4 u_WorldTransformArray[64];
uniform sampler2D u_BatchTransforms;

mat4 paletteBone(float index)
{
    return u_WorldTransformArray[int(index)];
}

mat4 batchedBone(float index)
{
    int x = 4 * int(index);
    return mat4(texelFetch(u_BatchTransforms, ivec2(x, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 1, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 2, gl_InstanceID), 0),
                texelFetch(u_BatchTransforms, ivec2(x + 3, gl_InstanceID), 0));
}

mat4 skinFromPalette()
{
    return a_Weights.x * paletteBone(a_Bones.x) + a_Weights.y * paletteBone(a_Bones.y) +
           a_Weights.z * paletteBone(a_Bones.z) + a_Weights.w * paletteBone(a_Bones.w);
}

mat4 skinFromBatch()
{
    return a_Weights.x * batchedBone(a_Bones.x) + a_Weights.y * batchedBone(a_Bones.y) +
           a_Weights.z * batchedBone(a_Bones.z) + a_Weights.w * batchedBone(a_Bones.w);
}
