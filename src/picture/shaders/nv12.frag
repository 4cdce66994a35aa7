#version 440

// Two planes: Y, and U with V interleaved (two bytes per texel).
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    mat4 yuvToRgb;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV;

void main()
{
    vec2 uv = texture(planeUV, texCoord).rg;
    vec4 yuv = vec4(texture(planeY, texCoord).r, uv, 1.0);
    fragColor = vec4(clamp((yuvToRgb * yuv).rgb, 0.0, 1.0), 1.0) * qt_Opacity;
}
