// A light of a collection: its block of the instance buffer (from the page
// offset in InstanceBufferParams.x, `stride` float4 per light) fills the
// parameters a light drawn on its own gets as uniforms. Define one of
// LIGHT_INSTANCED_POINT, _CAPSULE or _BOX before the includes, and call
// loadInstance first.
uniform samplerBuffer u_LightInstanceData;
uniform ivec4 u_InstanceBufferParams;
uniform mat4 u_ViewTransform;
flat in int v_Instance;

vec4 instanceData(int stride, int i)
{
    return texelFetch(u_LightInstanceData, u_InstanceBufferParams.x + v_Instance * stride + i);
}

#if defined(LIGHT_INSTANCED_POINT)
vec4 u_light_center_radius;
vec4 u_light_diffuse;
void loadInstance()
{
    vec4 p = instanceData(2, 0);
    u_light_center_radius = vec4((u_ViewTransform * vec4(p.xyz, 1.0)).xyz, p.w);
    u_light_diffuse = instanceData(2, 1);
}
#elif defined(LIGHT_INSTANCED_CAPSULE)
vec4 u_light_center_radius;
vec4 u_light_sweep_axis;
void loadInstance()
{
    vec4 p = instanceData(2, 0);
    vec4 a = instanceData(2, 1);
    u_light_center_radius = vec4((u_ViewTransform * vec4(p.xyz, 1.0)).xyz, p.w);
    u_light_sweep_axis = vec4(mat3(u_ViewTransform) * a.xyz, a.w);
}
#elif defined(LIGHT_INSTANCED_BOX)
mat4 u_light_transform;
vec4 u_light_dir;
vec4 u_light_diffuse;
void loadInstance()
{
    u_light_transform = mat4(instanceData(10, 0), instanceData(10, 1), instanceData(10, 2), instanceData(10, 3));
    vec3 d = instanceData(10, 8).xyz;
    u_light_dir = vec4(d / (length(d) + 1.17549435e-38), 1.0);
    u_light_diffuse = instanceData(10, 9);
}
#endif
