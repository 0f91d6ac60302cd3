/*
 * Fills the ping's cue and effect paths from JSON; the current text is passed as the fallback, so
 * an absent key leaves its field as it was.
 */
#include "client/units/PingSpec.h"

#include "ky/Json.h"

namespace client {

void PingSpec::parse(ky::StringRange specPath, const ky::Json& json, vorl::SpecLib&,
                     ky::RefNoCount<vorl::ChangeWatcher>)
{
    path = specPath.toString();
    parse(json);
}

void PingSpec::parse(const ky::Json& json)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    effectSpec = json.get("effect_spec").toString(effectSpec.c_str());
    audioCue = json.get("audio_cue").toString(audioCue.c_str());
}

}  // namespace client
