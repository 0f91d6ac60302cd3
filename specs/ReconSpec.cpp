/*
 * Reads how a thing can be observed and the areas in which it observes others. parseReconSpec
 * splits the object into its two halves; the observable goes through a key table, while the
 * observer's items are appended one by one and read by hand. Layer, channel and shape names pass
 * through reconFromString, which logs an unknown name and leaves the target alone, so one bad name
 * does not stop the remaining keys from being read.
 */
#include "specs/ReconSpec.h"

#include <string>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "specs/KeyTable.h"

namespace {

using namespace key_table;

// The reader's own message carries the whole text, prefix and all.
template <class E>
bool reconFromString(E& out, std::string_view text, const char* reader)
{
    // A failed lookup must leave the output as it was, since the parse functions ignore the
    // returned bool and carry on with the value in place.
    if (trelproto::enumFromText(text, out))
        return true;
    KY_LOG_FLOOD(Error) << reader << " encountered unknown value: [" << text << "]";
    return false;
}

bool isObject(const ky::Json& json) { return json.type() == ky::Json::TYPE_Object; }

// The layer needs a custom row because the table's other readings store only floats, integers,
// bools and strings. An absent layer is read as surface_and_air and so replaces the field, unlike
// the rows below it, which keep theirs.
const Field<ReconObservableSpec> kObservableFields[] = {
    custom<ReconObservableSpec>("layer",
                                [](ReconObservableSpec& o, const ky::Json& json, const Context&) {
                                    reconItemLayerFromString(o.layer,
                                                             json.get("layer").toString("surface_and_air"));
                                }),
    number("sphere_radius", &ReconObservableSpec::sphere_radius),
    flag("ignore_sight", &ReconObservableSpec::ignore_sight),
    flag("ignore_radar", &ReconObservableSpec::ignore_radar),
    flag("always_visible", &ReconObservableSpec::always_visible),
    flag("retain_visible", &ReconObservableSpec::retain_visible),
    flag("show_ghost", &ReconObservableSpec::show_ghost),
};

}  // namespace

bool reconItemLayerFromString(ReconItemLayer& out, std::string_view text)
{
    return reconFromString(out, text, "reconItemLayerFromString");
}

bool reconItemChannelFromString(ReconItemChannel& out, std::string_view text)
{
    return reconFromString(out, text, "reconItemChannelFromString");
}

bool reconItemShapeFromString(ReconItemShape& out, std::string_view text)
{
    return reconFromString(out, text, "reconItemShapeFromString");
}

void parseReconSpec(ReconSpec& spec, const ky::Json& json)
{
    if (!isObject(json))
        return;
    parseReconObservable(spec.observable, json.get("observable"));
    parseReconObserverItems(spec.observer, json.get("observer"));
}

void parseReconObservable(ReconObservableSpec& observable, const ky::Json& json)
{
    if (isObject(json))
        readFields(observable, json, kObservableFields);
}

void parseReconObserverItems(std::vector<ReconObserverItem>& list, const ky::Json& json)
{
    ky::Json items = json.get("items");
    if (!isObject(json) || items.type() != ky::Json::TYPE_Array)
        return;
    for (uint64_t i = 0; i < items.size(); ++i) {
        // The item is added before it is read, so an element that is not an object still leaves an
        // item with default values. An array of 5 and an empty object adds two items.
        list.emplace_back();
        parseReconObserverItem(list.back(), items.at(i));
    }
}

void parseReconObserverItem(ReconObserverItem& item, const ky::Json& json)
{
    if (!isObject(json))
        return;
    // For these three keys an absent name selects the default given here, while an unknown name
    // keeps what the item already holds. The shape has to be settled before the height is
    // considered.
    reconItemLayerFromString(item.layer, json.get("layer").toString("surface_and_air"));
    reconItemChannelFromString(item.channel, json.get("channel").toString("sight"));
    reconItemShapeFromString(item.shape, json.get("shape").toString("sphere"));
    // Only what the stored shape uses is read: a sphere keeps its height.
    item.radius = ky::readContentFloat(json, "radius", item.radius);
    if (item.shape == ReconItemShape::Capsule)
        item.height = ky::readContentFloat(json, "height", item.height);
    item.uses_energy = json.get("uses_energy").toBool(item.uses_energy);
}
