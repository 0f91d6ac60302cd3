// What the scene vertex shaders hand on.
in vec4 v_Color;
in vec2 v_TexCoord;
in vec3 v_Normal;       // world space
in vec3 v_ViewNormal;   // view space, as the deferred lights read it
in vec3 v_ViewPosition;
in float v_ViewDepth;
