// An orbit ring: the quad's texture coordinates span the ellipse plus a
// quarter of the ring's width on each side. The material's "Color" carries
// (mirror marker, 0, semi-major axis / 66.67, width / (width / 4 + a));
// the ellipse itself lies at 1 - w/4 of the quad's half-size, and the band
// is a quarter of the ring's width across, never thinner than a pixel.
// kRingColor is set by the pixel shader before it includes this.
uniform vec4 u_Color;
vec4 surfaceAlbedo()
{
    vec2 p = v_TexCoord * 2.0 - 1.0;
    float r = length(p);
    float ratio = u_Color.w;
    float centre = 1.0 - ratio * 0.25;
    float halfWidth = max(ratio * 0.125, fwidth(r));
    float d = abs(r - centre);
    float coverage = 1.0 - smoothstep(halfWidth * 0.5, halfWidth, d);
    return vec4(kRingColor.rgb, kRingColor.a * coverage);
}
const bool kSurfaceLit = false;
