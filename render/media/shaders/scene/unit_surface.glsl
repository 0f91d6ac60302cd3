// A unit's paint from its three companion textures over the model's texture
// coordinates: DiffuseTexture is the paint, MaskTexture where the army's
// colours go (red: TeamColor_Primary, green: TeamColor_Secondary), and the
// red of MaterialTexture is wear, where the army colour has come off down to
// the bare paint. ScrollInfo is (0, offset, split, 0): with a split above 0,
// coordinates whose u lies beyond it are treads and scroll along v by the
// offset (the unit's travel, kept in 0..1).
uniform sampler2D u_DiffuseTexture;
uniform sampler2D u_MaterialTexture;
uniform sampler2D u_MaskTexture;
uniform vec4 u_TeamColor_Primary;
uniform vec4 u_TeamColor_Secondary;
uniform vec4 u_ScrollInfo;
in vec3 v_ModelPosition;
in vec3 v_Placed;

vec2 unitTexCoord()
{
    vec2 uv = v_TexCoord;
    if (u_ScrollInfo.z > 0.0 && uv.x > u_ScrollInfo.z)
        uv.y += u_ScrollInfo.y;
    return uv;
}

vec3 unitPaint(vec2 uv)
{
    vec3 paint = texture(u_DiffuseTexture, uv).rgb;
    vec4 mask = texture(u_MaskTexture, uv);
    float kept = 1.0 - clamp(texture(u_MaterialTexture, uv).r, 0.0, 1.0);
    vec3 rgb = mix(paint, paint * u_TeamColor_Primary.rgb, clamp(mask.r, 0.0, 1.0) * kept);
    return mix(rgb, paint * u_TeamColor_Secondary.rgb, clamp(mask.g, 0.0, 1.0) * kept);
}
