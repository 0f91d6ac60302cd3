#include "client/ui/UIFatalErrors.h"

#include "ky/Log.h"

namespace client::uierrors {

// The client game's registry of fatal errors and its crash reports replace
// these with the registered records once the host is wired into it.
namespace {
const vorl::FatalError kBasil{"basil", "Unexpected failure when initializing user interface subsystem.", ""};
const vorl::FatalError kMint{"mint", "Unexpected failure when creating a user interface panel.", ""};
const vorl::FatalError kCilantro{"cilantro", "Unrecoverable failure from user interface view.", ""};
const vorl::FatalError kRosemary{"rosemary", "CoherentUI component corrupted or missing. Please verify game data.",
                                 ""};
const vorl::FatalError kParsley{
    "parsley",
    "User interface acceleration crashed. Please make sure you have the latest graphics drivers for your system.", ""};
}  // namespace

const vorl::FatalError& hostFailed() { return kBasil; }
const vorl::FatalError& viewCreationFailed() { return kMint; }
const vorl::FatalError& viewFailed() { return kCilantro; }
const vorl::FatalError& kitMissing() { return kRosemary; }
const vorl::FatalError& kitDrawingFailed() { return kParsley; }

void writeCrashReport(ky::StringRange cause) { KY_LOG(Error) << "Crash report: " << cause; }

}  // namespace client::uierrors
