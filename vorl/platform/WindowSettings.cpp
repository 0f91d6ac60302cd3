#include "vorl/platform/WindowSettings.h"

#include <cmath>
#include <fstream>

#include "ky/Json.h"
#include "ky/NativeFile.h"

namespace vorl {

namespace {

int32_t roundedInt(const ky::Json& value, int32_t def)
{
    if (value.type() != ky::Json::TYPE_Number && value.type() != ky::Json::TYPE_String &&
        value.type() != ky::Json::TYPE_Boolean)
        return def;
    double d = value.toNumber(double(def));
    // Hostile files may hold anything; out-of-range numbers are not a size.
    if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0)
        return def;
    return int32_t(std::lround(d));
}

}  // namespace

bool WindowSettings::read(ky::StringRange path)
{
    std::ifstream in;
    ky::openIfstream(in, path);
    if (!in)
        return false;
    ky::Json root;
    try {
        root = ky::Json::read(in);
    } catch (const std::exception&) {
        return false;
    }
    if (root.type() != ky::Json::TYPE_Object)
        return false;
    fullscreen = root.get("fullscreen").toBool(false);
    maximized = root.get("maximized").toBool(false);
    display = roundedInt(root.get("display"), 0);
    ky::Json size = root.get("size");
    if (size.type() == ky::Json::TYPE_Object) {
        width = roundedInt(size.get("width"), -1);
        height = roundedInt(size.get("height"), -1);
    } else {
        width = -1;
        height = -1;
    }
    return true;
}

void WindowSettings::write(ky::StringRange path) const
{
    std::ofstream out;
    ky::openOfstream(out, path, std::ios::trunc);
    if (!out)
        return;
    ky::Json root = ky::Json::makeObject();
    root.set("fullscreen", fullscreen);
    root.set("maximized", maximized);
    root.set("display", display);
    ky::Json size = ky::Json::makeObject();
    size.set("width", width);
    size.set("height", height);
    root.set("size", size);
    root.write(out);
    out << '\n';
}

}  // namespace vorl
