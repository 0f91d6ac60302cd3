// Forward drawing: the surface, lit when the effect is.
out vec4 fragColor;
void main()
{
    vec4 albedo = surfaceAlbedo();
    vec3 rgb = kSurfaceLit ? shade(albedo.rgb, v_Normal) : albedo.rgb;
    fragColor = vec4(rgb, albedo.a);
}
