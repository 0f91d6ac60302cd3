// The vertex inputs of the scene effects and what their pixel shaders read.
in vec3 a_Position;
in vec3 a_Normal;
in vec4 a_Color;
in vec2 a_TexCoord;
out vec4 v_Color;
out vec2 v_TexCoord;
out vec3 v_Normal;
out vec3 v_ViewNormal;
out vec3 v_ViewPosition;
out float v_ViewDepth;
// The unmoved model-space position, and that position turned into world axes
// about the model's own origin (no translation): the unit looks cut by
// model height and by a plane through the model (scene/unit_*.glsl).
out vec3 v_ModelPosition;
out vec3 v_Placed;

// `position` is in model space (already placed by an instance matrix when
// there is one); `world` and `view` carry normals and depth.
void emit(vec4 position, mat4 world, mat4 view, mat4 worldViewProj)
{
    v_Color = a_Color;
    v_TexCoord = a_TexCoord;
    v_Normal = mat3(world) * a_Normal;
    v_ViewNormal = mat3(view) * a_Normal;
    v_ViewPosition = (view * vec4(a_Position, 1.0)).xyz;
    v_ViewDepth = -v_ViewPosition.z;
    v_ModelPosition = a_Position;
    v_Placed = mat3(world) * a_Position;
    gl_Position = worldViewProj * position;
}
