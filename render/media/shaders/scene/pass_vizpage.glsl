// Debug view: a 32 x 32 grid of texture pages, each in its own colour.
// Needs scene/gbuffer.glsl before it.
void main()
{
    vec2 page = floor(fract(v_TexCoord) * 32.0);
    vec3 tint = fract(vec3(page.x * 0.618, page.y * 0.382, (page.x + page.y) * 0.271) + 0.2);
    writeGBuffer(tint, vec4(tint, 1.0));
}
