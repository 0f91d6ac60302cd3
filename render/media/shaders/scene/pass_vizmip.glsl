// Debug view: the mip level a 1024-texel texture would be read at here,
// blue at level 0 through green to red at level 6 and beyond.
// Needs scene/gbuffer.glsl before it.
void main()
{
    vec2 texels = v_TexCoord * 1024.0;
    float footprint = max(length(dFdx(texels)), length(dFdy(texels)));
    float level = clamp(log2(max(footprint, 1.0)) / 6.0, 0.0, 1.0);
    vec3 ramp = level < 0.5 ? mix(vec3(0.0, 0.0, 1.0), vec3(0.0, 1.0, 0.0), level * 2.0)
                            : mix(vec3(0.0, 1.0, 0.0), vec3(1.0, 0.0, 0.0), level * 2.0 - 1.0);
    writeGBuffer(ramp, vec4(ramp, 1.0));
}
