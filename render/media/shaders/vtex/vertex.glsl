// The virtual texture coordinates of a mesh (its second texture
// coordinates, 0..1 across the whole texture), handed to the pixel shaders.
in vec2 a_TexCoord1;
out vec2 v_VTCoord;
