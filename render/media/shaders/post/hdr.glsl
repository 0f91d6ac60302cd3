// Exposure shared by the bright pass and the compose: the adapted average
// luminance (linear, one texel) mapped to middle grey, within limits.
const float kKeyValue = 0.18;
const float kMinExposure = 0.25;
const float kMaxExposure = 8.0;
// Below this linear luminance a pixel is black to the exposure (it does not
// count in the average); the weight rises to full at ten times it.
const float kBlackLuminance = 1e-3;
// The bloom's share in the composed picture: enough for a glow round what
// outshines the exposure, little enough that it does not haze the shadows
// beside lit ground.
const float kBloomWeight = 0.3;

float exposureFor(float adaptedLuminance)
{
    return clamp(kKeyValue / max(adaptedLuminance, 1e-4), kMinExposure, kMaxExposure);
}
