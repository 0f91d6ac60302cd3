// Opaque geometry into the G-buffer.
// Needs scene/gbuffer.glsl before it.
void main()
{
    vec4 albedo = surfaceAlbedo();
    writeGBuffer(kSurfaceLit ? shade(albedo.rgb, v_Normal) : albedo.rgb, albedo);
}
