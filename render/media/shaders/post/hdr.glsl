// Exposure shared by the bright pass and the compose: the adapted average
// luminance (linear, one texel) mapped to middle grey, within limits.
const float kKeyValue = 0.18;
const float kMinExposure = 0.25;
const float kMaxExposure = 8.0;

float exposureFor(float adaptedLuminance)
{
    return clamp(kKeyValue / max(adaptedLuminance, 1e-4), kMinExposure, kMaxExposure);
}
