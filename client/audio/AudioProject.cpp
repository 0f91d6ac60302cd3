/*
 * Turns a JSON sound project into categories, reverb presets and events with decoded sounds.
 * loadAudioProject reads the document and hands its text to parseAudioProject, with a callback
 * that reads each sound below the same folder. Categories are read before events, since an event
 * may add a category that is still unknown. A bad document fails the whole load, while a bad entry
 * is only logged and skipped.
 */
#include "client/audio/AudioProject.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"

namespace vorl::audio {

namespace {

// The finite test matters because std::max and std::clamp, as used below, would let a NaN through.
float number(const ky::Json& object, const char* key, float fallback)
{
    const double v = object.get(key).toNumber(fallback);
    return std::isfinite(v) ? float(v) : fallback;
}

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in;
    // Opened at the end, so tellg gives the size, and the limit is checked before any memory is
    // taken for it.
    ky::openIfstreamBinaryAtEnd(in, path);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size < 0 || uint64_t(size) > kMaxSoundFileBytes)
        return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    in.read(bytes.data(), size);
    // A short read counts as failure; an empty file succeeds with no bytes.
    return in.gcount() == size;
}

// "SFX/Ingame/battle_sounds" gives "SFX/Ingame"; "SFX", having no slash, gives "master".
std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("master") : path.substr(0, slash);
}

}  // namespace

bool parseAudioProject(const std::string& text, const std::function<bool(const std::string&, std::string&)>& readSound,
                       AudioProject& project, std::string& error)
{
    ky::Json doc;
    try {
        doc = ky::Json::parse(text);
    } catch (const std::exception& e) {
        error = std::string("not JSON: ") + e.what();
        return false;
    }
    // A missing version reads as 0 and is refused. Until this test has passed, the caller's
    // project is left untouched.
    if (doc.type() != ky::Json::TYPE_Object || doc.get("qv_audio_project").toNumber(0) != 1) {
        error = "not a sound project of version 1";
        return false;
    }
    project = AudioProject();
    // Holds the paths already in project.categories; the two must grow together, or a category
    // would appear twice.
    std::set<std::string> known{"master"};
    project.categories.push_back({"master", "", 1});
    const ky::Json categories = doc.get("categories");
    // Each path and the parents it implies, parents first.
    std::function<void(const std::string&, float)> addCategory = [&](const std::string& path, float volume) {
        // "master" already stands at the front, so its entry only sets the volume, and the last
        // such entry wins.
        if (path == "master") {
            project.categories.front().volume = volume;
            return;
        }
        // The first volume stands. If "SFX/UI" comes before "SFX" at 0.5, SFX has already been
        // made at 1 and stays there, so parents must be listed first.
        if (known.count(path))
            return;
        const std::string parent = parentOf(path);
        // Recursion shortens the path until it meets a known one, at the latest "master", and so
        // pushes parents before children.
        if (!known.count(parent))
            addCategory(parent, 1);
        known.insert(path);
        project.categories.push_back({path, parent, volume});
    };
    for (uint64_t i = 0; i < categories.size(); ++i) {
        const ky::Json c = categories.at(i);
        const std::string path = c.get("path").toString();
        if (path.empty() || path.front() == '/' || path.back() == '/') {
            KY_LOG(Error) << "Sound project: category " << i << " has no valid path";
            continue;
        }
        addCategory(path, std::max(number(c, "volume", 1), 0.0f));
    }

    const ky::Json reverbs = doc.get("reverbs", ky::Json::makeObject());
    if (reverbs.type() == ky::Json::TYPE_Object)
    for (auto r = reverbs.object_begin(); r != reverbs.object_end(); ++r) {
        ReverbPreset preset;
        // Absent keys keep the preset's defaults; a decay of 60 becomes 20 and one of 0 becomes
        // 0.05.
        preset.wet = std::clamp(number(r->second, "wet", preset.wet), 0.0f, 1.0f);
        preset.decaySeconds = std::clamp(number(r->second, "decay", preset.decaySeconds), 0.05f, 20.0f);
        preset.damping = std::clamp(number(r->second, "damping", preset.damping), 0.0f, 1.0f);
        project.reverbs[r->first] = preset;
    }

    const ky::Json events = doc.get("events");
    for (uint64_t i = 0; i < events.size(); ++i) {
        const ky::Json e = events.at(i);
        EventDescription d;
        d.path = e.get("path").toString();
        if (d.path.empty()) {
            KY_LOG(Error) << "Sound project: event " << i << " has no path";
            continue;
        }
        const std::string soundPath = e.get("sound").toString();
        std::string bytes;
        // Any path containing "..", even inside a file name, is refused before readSound is
        // called.
        if (soundPath.empty() || soundPath.find("..") != std::string::npos || !readSound(soundPath, bytes)) {
            KY_LOG(Error) << "Sound project: event " << d.path << ": cannot read sound " << soundPath;
            continue;
        }
        std::string decodeError;
        d.sound = decodeSound(bytes.data(), bytes.size(), decodeError);
        if (!d.sound) {
            KY_LOG(Error) << "Sound project: event " << d.path << ": " << soundPath << ": " << decodeError;
            continue;
        }
        d.category = e.get("category").toString("master");
        if (d.category.empty())
            d.category = "master";
        // Reached only once the sound has decoded, so a skipped event adds no category. An
        // undeclared one is made at volume 1; a known one keeps its volume.
        addCategory(d.category, 1);
        d.volume = std::max(number(e, "volume", 1), 0.0f);
        d.loop = e.get("loop").toBool(false);
        d.is3D = e.get("3d").toBool(false);
        d.minDistance = std::max(number(e, "min_distance", 1), 1e-3f);
        // Never below minDistance: a min of 50 with a max of 20 gives 50 for both.
        d.maxDistance = std::max(number(e, "max_distance", 10000), d.minDistance);
        // Clamped while still a float, so the conversion to int cannot overflow: 0 becomes 1, 1000
        // becomes 256.
        d.maxPlaybacks = int32_t(std::clamp(number(e, "max_playbacks", 16), 1.0f, 256.0f));
        const ky::Json parameters = e.get("parameters");
        if (parameters.type() == ky::Json::TYPE_Object)
        for (auto p = parameters.object_begin(); p != parameters.object_end(); ++p) {
            EventParameter parameter;
            const std::string affects = p->second.get("affects").toString();
            parameter.affects = affects == "volume"    ? EventParameter::Volume
                                : affects == "sustain" ? EventParameter::Sustain
                                                       : EventParameter::Nothing;
            parameter.min = number(p->second, "min", 0);
            // max is raised to min first, because std::clamp needs ordered bounds. With min 2 and
            // nothing else given, max and initial both become 2.
            parameter.max = std::max(number(p->second, "max", 1), parameter.min);
            parameter.initial = std::clamp(number(p->second, "default", 1), parameter.min, parameter.max);
            d.parameters[p->first] = parameter;
        }
        // A later event with the same path replaces the earlier one.
        project.events[d.path] = std::move(d);
    }
    // True even when entries were skipped; the log alone tells of those.
    return true;
}

bool loadAudioProject(const std::string& mediaPath, const std::string& file, AudioProject& project, std::string& error)
{
    std::string text;
    // The parts are joined as they are, so mediaPath must bring its own separator.
    if (!readFile(mediaPath + file, text)) {
        error = "cannot read " + mediaPath + file;
        return false;
    }
    return parseAudioProject(
        text, [&mediaPath](const std::string& relative, std::string& bytes) { return readFile(mediaPath + relative, bytes); },
        project, error);
}

}  // namespace vorl::audio
