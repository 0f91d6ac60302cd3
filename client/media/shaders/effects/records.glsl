// What every particle technique reads: its group's records in
// ParticleInstanceData, RECORD_UNITS elements of 16 bytes each from
// InstanceBufferParams.x on; the unit quad's corner (0..1) in a_Position;
// the quad axes in OrientationTransform (the camera's, or the emitter's for
// emitter-facing looks). Matrices are column-major: M * v.
uniform mat4 u_WorldViewProjTransform;
uniform mat3 u_OrientationTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
uniform vec4 u_cameraPos;
in vec3 a_Position;
out vec2 v_TexCoord;
out vec4 v_Color;

vec4 element(int i)
{
    return texelFetch(u_ParticleInstanceData, u_InstanceBufferParams.x + gl_InstanceID * RECORD_UNITS + i);
}

// The corner of a quad of sx by sy at p, turned by `rotation` in its plane
// and pushed `push` units toward the camera.
vec3 quadCorner(vec3 p, float rotation, float sx, float sy, float push, vec2 corner)
{
    vec2 c = (corner - vec2(0.5)) * vec2(sx, sy);
    float s = sin(rotation), k = cos(rotation);
    vec2 turned = vec2(c.x * k - c.y * s, c.x * s + c.y * k);
    vec3 toCamera = u_cameraPos.xyz - p;
    float d = length(toCamera);
    vec3 pushed = d > 0.0 ? p + toCamera * (push / d) : p;
    return pushed + u_OrientationTransform * vec3(turned, 0.0);
}
