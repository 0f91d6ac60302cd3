// The QV program's own command-line options: 48 for the client game and 3 for
// the interface host, registered in the order of the usage text, before the
// engine's (the program's main calls clientOptionsRegistered so that this
// file is linked and initialised first). Later client code adds its options
// to this table, in its place in the list.
//
// Threads: registered during static initialisation, parsed by the engine main
// before any other thread starts, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "ky/CommandLineOption.h"

namespace clientoptions {

// Referenced by the program's main: links this file, and with it the table.
void clientOptionsRegistered();

extern ky::CommandLineOption version;
extern ky::CommandLineOption ticket;
extern ky::CommandLineOption devnet;
extern ky::CommandLineOption netUrl;
extern ky::CommandLineOption devmode;
extern ky::CommandLineOption serverDebugPort;
extern ky::CommandLineOption username;
extern ky::CommandLineOption nofeatures;
extern ky::CommandLineOption nomouselock;
extern ky::CommandLineOption hacks;
extern ky::CommandLineOption forwardlogs;
extern ky::CommandLineOption audiologging;
extern ky::CommandLineOption audioprofiler;
extern ky::CommandLineOption audionetmix;
extern ky::CommandLineOption colormips;
extern ky::CommandLineOption logThreshold;
extern ky::CommandLineOption softwareUi;
extern ky::CommandLineOption noAudio;
extern ky::CommandLineOption coherentPort;
extern ky::CommandLineOption localStorageUrl;
extern ky::CommandLineOption uiOptions;
extern ky::CommandLineOption nomods;
extern ky::CommandLineOption steam;
extern ky::CommandLineOption forceFullscreen;
extern ky::CommandLineOption localServer;
extern ky::CommandLineOption matchmakingUrl;
extern ky::CommandLineOption noContent;
extern ky::CommandLineOption listErrors;
extern ky::CommandLineOption simulateError;
extern ky::CommandLineOption profileUntilMainMenu;
extern ky::CommandLineOption contentDev;
extern ky::CommandLineOption uiUrl;
extern ky::CommandLineOption shaderUrl;
extern ky::CommandLineOption scriptUrl;
extern ky::CommandLineOption qvUrl;
extern ky::CommandLineOption enableFullMemoryMinidump;
extern ky::CommandLineOption enableDetailedMinidump;
extern ky::CommandLineOption localServerPort;
extern ky::CommandLineOption aiLog;
extern ky::CommandLineOption aiDebug;
extern ky::CommandLineOption offline;
extern ky::CommandLineOption modsUrl;
extern ky::CommandLineOption coherentGt;
extern ky::CommandLineOption coherentGtPort;
extern ky::CommandLineOption noPlanets;
extern ky::CommandLineOption noSun;
extern ky::CommandLineOption horizonOcclusion;
extern ky::CommandLineOption hardwareHdr;
extern ky::CommandLineOption coherentLogLevel;
extern ky::CommandLineOption coherentOptions;
extern ky::CommandLineOption disableUiCache;

// The option's value text; empty when it was not given.
inline std::string value(const ky::CommandLineOption& option) { return option.valueString(); }

// The log threshold --log-threshold asks for: its value modulo 6, taken
// non-negative (-1 gives 5, 6 gives 0). False when the value is not a whole
// 32-bit decimal number, which leaves the threshold alone.
bool logThresholdFor(ky::StringRange text, int32_t& threshold);

// The UI kit's log severities, in order 0 to 5, and the validator of
// --coherent-log-level: the value upper-cased must name one of them.
extern const char* const kCoherentLogSeverities[6];
// Throws std::runtime_error "Unknown coherent log severity level" for a name
// that is none of them (compared after upper-casing).
int32_t coherentLogSeverity(ky::StringRange name);
bool validateCoherentLogLevel(ky::StringRange value);

}  // namespace clientoptions
