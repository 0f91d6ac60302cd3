/*
 * Ties each kind of interface failure to one shared record of the client's registry, returned by
 * reference and never copied, and hands the cause of a crash report to uploadCurrentStack.
 */
#include "client/ui/UIFatalErrors.h"

#include "client/game/FatalErrors.h"
#include "client/game/ManualCrashReport.h"

namespace client::uierrors {

const vorl::FatalError& hostFailed() { return fatalerrors::basil; }
const vorl::FatalError& viewCreationFailed() { return fatalerrors::mint; }
const vorl::FatalError& viewFailed() { return fatalerrors::cilantro; }
const vorl::FatalError& kitMissing() { return fatalerrors::rosemary; }
const vorl::FatalError& kitDrawingFailed() { return fatalerrors::parsley; }

void writeCrashReport(ky::StringRange cause) { uploadCurrentStack(cause); }

}  // namespace client::uierrors
