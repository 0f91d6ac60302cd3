// A gas giant's clouds: bands of latitude between the material's
// "GasBright" and "GasDark", their edges torn by turbulence, and one storm
// spot of "GasStorm". "PlanetParams" is (random seed, temperature 0..1,
// radius, 0): the seed turns and shifts the pattern so no two giants look
// alike, a warmer giant has stronger contrast. Without colours (a mod's
// material that sets none) the bands are tan and cream.
uniform vec4 u_GasBright;
uniform vec4 u_GasDark;
uniform vec4 u_GasStorm;
uniform vec4 u_PlanetParams;
in vec3 v_GasDirection;

float gasHash(vec3 p)
{
    p = fract(p * vec3(0.1031, 0.1030, 0.0973));
    p += dot(p, p.yxz + 33.33);
    return fract((p.x + p.y) * p.z);
}

// Value noise in 0..1 over a lattice of unit cells.
float gasNoise(vec3 p)
{
    vec3 i = floor(p), f = fract(p);
    vec3 u = f * f * (3.0 - 2.0 * f);
    float n000 = gasHash(i), n100 = gasHash(i + vec3(1, 0, 0));
    float n010 = gasHash(i + vec3(0, 1, 0)), n110 = gasHash(i + vec3(1, 1, 0));
    float n001 = gasHash(i + vec3(0, 0, 1)), n101 = gasHash(i + vec3(1, 0, 1));
    float n011 = gasHash(i + vec3(0, 1, 1)), n111 = gasHash(i + vec3(1, 1, 1));
    return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),
               mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);
}

float gasTurbulence(vec3 p)
{
    return 0.55 * gasNoise(p) + 0.3 * gasNoise(p * 2.03) + 0.15 * gasNoise(p * 4.11);
}

vec4 surfaceAlbedo()
{
    vec3 bright = dot(u_GasBright.rgb, u_GasBright.rgb) > 0.0 ? u_GasBright.rgb : vec3(0.92, 0.85, 0.70);
    vec3 dark = dot(u_GasDark.rgb, u_GasDark.rgb) > 0.0 ? u_GasDark.rgb : vec3(0.62, 0.45, 0.30);
    vec3 storm = dot(u_GasStorm.rgb, u_GasStorm.rgb) > 0.0 ? u_GasStorm.rgb : vec3(0.78, 0.40, 0.26);
    // The seed as a few fractions (a float seed loses its low bits past
    // 2^24, which only makes two giants alike).
    float seed = mod(u_PlanetParams.x, 4096.0);
    vec3 offset = vec3(fract(seed * 0.618034), fract(seed * 0.414214), fract(seed * 0.732051)) * 64.0;
    vec3 d = normalize(v_GasDirection);
    float warp = gasTurbulence(d * 3.0 + offset) - 0.5;
    float latitude = asin(clamp(d.z, -1.0, 1.0));  // -pi/2 .. pi/2
    float bands = 0.5 + 0.5 * sin(latitude * (7.0 + 3.0 * fract(seed * 0.137)) + warp * 2.2 + offset.x);
    float contrast = mix(0.6, 1.0, clamp(u_PlanetParams.y, 0.0, 1.0));
    vec3 colour = mix(dark, bright, mix(0.5, smoothstep(0.2, 0.8, bands), contrast));
    // Fine streaks along the bands.
    colour *= 0.9 + 0.2 * gasNoise(vec3(d.xy * 2.0, d.z * 40.0) + offset);
    // The storm: an oval a little south of the equator at a longitude the
    // seed picks, wider than tall.
    float longitude = 6.2831853 * fract(seed * 0.291);
    vec3 eye = normalize(vec3(cos(longitude), sin(longitude), -0.3));
    vec3 off = d - eye;
    float spot = dot(off.xy, off.xy) * 18.0 + off.z * off.z * 60.0;
    colour = mix(colour, storm, (1.0 - smoothstep(0.6, 1.0, spot + warp * 0.5)) * 0.85);
    return vec4(colour, 1.0);
}
const bool kSurfaceLit = true;
