// The fatal errors the interface host raises and the crash report it writes
// before it raises one: the client's registered records (client/game/
// FatalErrors.h, one registry) and its manual crash reports.
#pragma once

#include "ky/StringRange.h"
#include "vorl/platform/Platform.h"

namespace client::uierrors {

// "basil": the host failed to start.
const vorl::FatalError& hostFailed();
// "mint": a view failed to be made.
const vorl::FatalError& viewCreationFailed();
// "cilantro": a view, or the kit, ended abnormally.
const vorl::FatalError& viewFailed();
// "rosemary": the kit is damaged or missing.
const vorl::FatalError& kitMissing();
// "parsley": the kit's drawing failed.
const vorl::FatalError& kitDrawingFailed();

// A crash report of the running process with `cause`, written before the
// fatal error is raised.
void writeCrashReport(ky::StringRange cause);

}  // namespace client::uierrors
