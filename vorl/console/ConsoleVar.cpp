#include "vorl/console/ConsoleVar.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "ky/Log.h"
#include "ky/StringUtil.h"

namespace vorl {

void ConsoleVarBase::set(const std::string&) {}

ConsoleVarBase::~ConsoleVarBase() = default;

template <>
void ConsoleVar<float>::set(const std::string& text) {
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);  // atof, with its overflow visible
    // A double beyond the float range has no float value; storing it is undefined.
    if ((errno == ERANGE && std::isinf(d)) || (std::isfinite(d) && std::fabs(d) > FLT_MAX)) {
        KY_LOG(Error) << "console variable " << name() << ": " << text << " is out of range";
        return;
    }
    *value_ = static_cast<float>(d);
}

template <>
void ConsoleVar<bool>::set(const std::string& text) {
    const std::string lower = ky::toLower(text);
    *value_ = !(lower == "false" || lower == "0");
}

}  // namespace vorl
