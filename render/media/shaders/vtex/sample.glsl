// Reading a virtual texture: the level of detail wanted at a pixel, and the
// page cache's texel there found through the texture's page map.
//
// PageMap holds one texel per page and level: bytes 0 and 1 the low eight
// bits of the slot's column and row, byte 2 their high four bits each,
// byte 3 the texture's level count less the level; all ones when the page
// is not in the cache. The slot of column c and row r lies at the cache's
// texels c × page size across and r × page size up from GL's first row (the
// engine's rectangles count rows from the top and flip them, which on GL
// lands here), its page inside a border of VT_UV_PARAMS.y on every side,
// scaled by VT_UV_PARAMS.x.
uniform sampler2D u_PageMap;
uniform sampler2D u_VTDiffuse;
uniform vec4 u_VT_PAGEMAP_PARAMS;  // pages across, pages down, 0, last level
uniform vec4 u_VT_ID;              // texture id in x
uniform vec4 u_VT_CACHE_PARAMS;    // cache width, height, page size, bias limit
uniform vec4 u_VT_UV_PARAMS;       // page scale, border, page size / cache width, page size / cache height
uniform vec4 u_VT_SAMPLE_ADJ;      // a texel of the cache, and half of one
uniform vec4 u_VT_MIP_PARAMS;      // bias for drawing, bias for feedback
in vec2 v_VTCoord;

// log2 of the texel footprint of a pixel at level 0.
float vtLod(vec2 coord)
{
    vec2 texels = coord * u_VT_PAGEMAP_PARAMS.xy * u_VT_CACHE_PARAMS.z;
    vec2 dx = dFdx(texels), dy = dFdy(texels);
    return 0.5 * log2(max(max(dot(dx, dx), dot(dy, dy)), 1e-8));
}

int vtLevel(float lod, float bias)
{
    return int(clamp(floor(lod + bias), 0.0, max(u_VT_PAGEMAP_PARAMS.w, 0.0)));
}

// The pages across and down at `level` (at least one).
ivec2 vtPagesAt(int level)
{
    return max(ivec2(u_VT_PAGEMAP_PARAMS.xy) >> level, ivec2(1));
}

// The page at `level` holding `coord`, inside the texture's grid.
ivec2 vtPageAt(vec2 coord, int level)
{
    ivec2 pages = vtPagesAt(level);
    return clamp(ivec2(floor(coord * vec2(pages))), ivec2(0), pages - 1);
}

// The feedback texel naming the page this pixel wants: the level-0 page's
// x and y in twelve bits each, the level and the texture id in four.
vec4 vtFeedback(vec2 coord)
{
    int level = vtLevel(vtLod(coord), u_VT_MIP_PARAMS.y);
    ivec2 page = vtPageAt(coord, 0);
    int id = int(u_VT_ID.x) & 15;
    ivec4 bytes = ivec4(page.x & 255, page.y & 255, ((page.x >> 8) & 15) | (((page.y >> 8) & 15) << 4),
                        (level & 15) | (id << 4));
    return vec4(bytes) / 255.0;
}

// The cache's diffuse colour at `coord`, from the wanted level's page or,
// while that is not in the cache, the nearest coarser one that is; the
// cleared cache's (0, 0, 0, 0) when none is.
vec4 vtDiffuse(vec2 coord)
{
    int last = int(max(u_VT_PAGEMAP_PARAMS.w, 0.0));
    for (int level = vtLevel(vtLod(coord), u_VT_MIP_PARAMS.x); level <= last; ++level) {
        ivec2 page = vtPageAt(coord, level);
        ivec4 t = ivec4(round(texelFetch(u_PageMap, page, level) * 255.0));
        if (t.a == 255)
            continue;
        vec2 slot = vec2(t.r | ((t.b & 15) << 8), t.g | ((t.b >> 4) << 8));
        vec2 inPage = coord * vec2(vtPagesAt(level)) - vec2(page);
        vec2 corner = (slot + u_VT_UV_PARAMS.y) * u_VT_UV_PARAMS.zw;
        vec2 uv = corner + inPage * u_VT_UV_PARAMS.x * u_VT_UV_PARAMS.zw;
        // Filtered inside the page's own texels: its border holds only what
        // the page's geometry spilt into it, nothing at the texture's edges.
        vec2 inside = corner + u_VT_UV_PARAMS.x * u_VT_UV_PARAMS.zw - u_VT_SAMPLE_ADJ.zw;
        vec4 c = textureLod(u_VTDiffuse, clamp(uv, corner + u_VT_SAMPLE_ADJ.zw, inside), 0.0);
        // Alpha is how much of the filter's footprint the pages drew: the
        // page effects write 1, the cleared cache holds 0. Along the edge of
        // a brush's rectangle the footprint reaches texels just outside it,
        // which nothing draws (the gaps between rectangles, and at coarser
        // levels texels whose centres miss the brush), so the plain filter
        // darkens the ground there by up to half, a dark seam along every
        // patch of the terrain. Weighing by alpha keeps the drawn texels
        // alone.
        return c.a > 0.0 ? vec4(c.rgb / c.a, 1.0) : c;
    }
    return vec4(0.0);
}
