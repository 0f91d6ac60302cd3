/*
 * Fills the interface's shared display record in place from one JSON object, member by member, so
 * a view reading the record afterwards sees the new choices. Fields without a line here keep their
 * value across calls.
 */
#include "client/ui/DisplaySettings.h"

#include <cmath>

#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

void readDisplaySettings(DisplaySettings& s, const ky::Json& json)
{
    // get() on a non-object gives the default, so an array or a bare number
    // resets every field the same way "{}" does.
    auto flag = [&json](const char* key) { return json.get(key).toBool(false); };
    s.cinematic = flag("cinematic");
    // The "always" and "never" members of a pair are copied independently; both can end up true,
    // and nothing here settles which one wins.
    s.alwaysShowStrategicIcons = flag("always_show_sicons");
    s.neverShowStrategicIcons = flag("never_show_sicons");
    s.showMetalIcons = flag("show_metal_icons");
    const double scale = json.get("sicon_display_distance_scale").toNumber(1.0);
    // The test is on the narrowed value, because 1e300 is finite as a double but becomes infinite
    // as a float. Zero and negative scales pass.
    if (std::isfinite(float(scale)))
        s.strategicIconDistanceScale = float(scale);
    else
        KY_LOG(Error) << "client::readDisplaySettings: \"sicon_display_distance_scale\" is not a finite number ("
                      << scale << "); the scale stays " << s.strategicIconDistanceScale;
    s.alwaysShowStatusBars = flag("always_show_stat_bars");
    s.neverShowStatusBars = flag("never_show_stat_bars");
    s.alwaysShowOrders = flag("always_show_orders");
    s.neverShowOrders = flag("never_show_orders");
    s.showOrdersIfSelected = flag("show_orders_if_selected");
    s.alwaysShowBuildPreviews = flag("always_show_build_previews");
    s.neverShowBuildPreviews = flag("never_show_build_previews");
    s.showBuildPreviewsIfSelected = flag("show_build_previews_if_selected");
    s.alwaysShowOrbitalShell = flag("always_show_orbital_shell");
    s.neverShowOrbitalShell = flag("never_show_orbital_shell");
}

}  // namespace client
