/*
 * Defines the client's command-line options as global records that other code reads by name, for
 * example to test whether a flag was given or to fetch its text. Because they are globals, they
 * are constructed during static initialisation, in the order written here. Beside them stand the
 * conversions for two logging values: one folds any integer into a threshold from 0 to 5, the
 * other turns a severity name into its position in a table. That table also supplies the help text
 * and the validation of the option that takes such a name, so all three agree.
 */
#include "client/game/ClientOptions.h"

#include <cctype>
#include <stdexcept>

namespace clientoptions {

using ky::CommandLineOption;
using ky::OptionKind;

// The position is the value that coherentLogSeverity returns, from 0 for TRACE to 5 for ERROR, so
// reordering the names changes the results. They must stay in upper case, since the lookup raises
// its input to upper case before comparing. The array's size is repeated as the bound of the
// lookup's loop.
const char* const kCoherentLogSeverities[6] = {"TRACE", "DEBUG", "INFO", "WARNING", "ASSERTFAILURE", "ERROR"};

namespace {

// Builds the list from the table, so a changed name shows up in the usage text by itself. Each
// name is followed by a bar, the last one included.
std::string coherentLogLevelHelp()
{
    std::string help = "Set coherent logging level [";
    for (const char* name : kCoherentLogSeverities) {
        help += name;
        help += "|";
    }
    return help + "]";
}

}  // namespace

// One definition per record, in the order of the usage text. An empty help
// text keeps an option out of the usage text (--hacks, --mods-url).
CommandLineOption version("", "--version", OptionKind::Text, "override version.txt");
CommandLineOption ticket("", "--ticket", OptionKind::Text, "QV session ticket");
CommandLineOption devnet("", "--devnet", OptionKind::Flag, "connect to QV dev instead of QV live");
CommandLineOption netUrl("", "--net-url", OptionKind::Text, "connect to QV via explicit url (e.g. localhost)");
CommandLineOption devmode("", "--devmode", OptionKind::Flag, "enable dev only features");
CommandLineOption serverDebugPort("", "--server-debug-port", OptionKind::Integer, "enable server debug with port");
CommandLineOption username("", "--username", OptionKind::Text, "override username");
CommandLineOption nofeatures("", "--nofeatures", OptionKind::Flag, "turn off features");
CommandLineOption nomouselock("", "--nomouselock", OptionKind::Flag, "turn off mouse lock");
CommandLineOption hacks("", "--hacks", OptionKind::Flag, "");
CommandLineOption forwardlogs("", "--forwardlogs", OptionKind::Flag, "forward engine logs to ui.");
CommandLineOption audiologging("", "--audiologging", OptionKind::Flag, "log audio events in the console.");
CommandLineOption audioprofiler("", "--audioprofiler", OptionKind::Flag,
                                "allows fmod to connect to an external profiler.");
CommandLineOption audionetmix("", "--audionetmix", OptionKind::Flag,
                              "allows fmod to respond to external connections from the design software.");
CommandLineOption colormips("", "--colormips", OptionKind::Flag, "displays color-codes for loaded texture mip levels.");
CommandLineOption logThreshold("", "--log-threshold", OptionKind::Integer,
                               "set logging level [1 : LOG_Test , LOG_Trace : 6]");
CommandLineOption softwareUi("", "--software-ui", OptionKind::Flag, "render ui without using gpu");
CommandLineOption noAudio("", "--no-audio", OptionKind::Flag, "disable all audio");
CommandLineOption coherentPort("", "--coherent_port", OptionKind::Text, "Coherent debugger port");
CommandLineOption localStorageUrl("", "--localstorageurl", OptionKind::Text, "local storage url");
CommandLineOption uiOptions("", "--uioptions", OptionKind::Text, "optional data sent to the ui on start");
// When set, a content switch in ClientMounts.cpp does not call reloadLocalMods afterwards.
CommandLineOption nomods("", "--nomods", OptionKind::Flag, "disable loading and mounting of mod folders");
CommandLineOption steam("", "--steam", OptionKind::Flag, "attempt to initialize the Steam API");
CommandLineOption forceFullscreen("", "--forcefullscreen", OptionKind::Flag, "lock display mode to fullscreen");
CommandLineOption localServer("", "--local-server", OptionKind::Text, "path to local server executable");
CommandLineOption matchmakingUrl("", "--matchmaking-url", OptionKind::Text,
                                 "connect to matchmaking via explicit url (e.g. localhost)");
CommandLineOption noContent("", "--no-content", OptionKind::Flag, "disable all extra content support");
CommandLineOption listErrors("", "--list-errors", OptionKind::Flag, "show a list of the registered fatal errors");
CommandLineOption simulateError("", "--simulate-error", OptionKind::Text,
                                "simulate the fatal error with the given code");
CommandLineOption profileUntilMainMenu("", "--profile-until-main-menu", OptionKind::Flag,
                                       "create an trelprobe up until the main menu starts executing JavaScript.");
// Takes effect in mountContent and mountModDirectories only inside a development tree. Elsewhere
// both log an error and go on with the installed folders.
CommandLineOption contentDev("", "--content-dev", OptionKind::Flag,
                             "Assume development directory structure and use content from Perforce root.");
// Mounted at "/ui/" after the development tree's own ui folder, and does not need --content-dev.
CommandLineOption uiUrl("", "--uiurl", OptionKind::Text, "url for custom ui.");
// Works like --uiurl, for "/shaders/".
CommandLineOption shaderUrl("", "--shaderurl", OptionKind::Text, "url for custom shaders.");
CommandLineOption scriptUrl("", "--scripturl", OptionKind::Text,
                            "url for server scripts, for local server development");
// Still honoured: mountContent logs a warning that points to --content-dev and then mounts the
// given place at "/qv/".
CommandLineOption qvUrl("", "--qvurl", OptionKind::Text, "[DEPRECATED] url for custom content json");
CommandLineOption enableFullMemoryMinidump("", "--enable-full-memory-minidump", OptionKind::Flag,
                                           "enable full memory minidumps on Windows");
CommandLineOption enableDetailedMinidump("", "--enable-detailed-minidump", OptionKind::Flag,
                                         "enable detailed crash dumps");
CommandLineOption localServerPort("", "--local-server-port", OptionKind::Integer,
                                  "override default 20545 port for local server");
CommandLineOption aiLog("", "--ai-log", OptionKind::Flag, "enables AI logging.");
CommandLineOption aiDebug("", "--ai-debug", OptionKind::Flag, "enables AI debugging.");
CommandLineOption offline("", "--offline", OptionKind::Flag, "request offline mode");
CommandLineOption modsUrl("", "--mods-url", OptionKind::Text, "");
CommandLineOption coherentGt("", "--coherent-gt", OptionKind::Flag, "Use Coherent GT");
CommandLineOption coherentGtPort("", "--coherent-gt-port", OptionKind::Flag, "Use Coherent GT");
CommandLineOption noPlanets("", "--no-planets", OptionKind::Flag, "disable planet rendering");
CommandLineOption noSun("", "--no-sun", OptionKind::Flag, "disable sun rendering");
CommandLineOption horizonOcclusion("", "--horizon-occlusion", OptionKind::Flag, "enable horizon occlusion");
CommandLineOption hardwareHdr("", "--hardware-hdr", OptionKind::Flag, "enable hardware HDR");
// The help is passed as a function instead of a literal because it is put together from the
// severity table. The last argument is the check that decides whether a given value is a known
// severity.
CommandLineOption coherentLogLevel("", "--coherent-log-level", OptionKind::Text, coherentLogLevelHelp,
                                   validateCoherentLogLevel);
CommandLineOption coherentOptions("", "--coherent-options", OptionKind::Text, "pass options to the Coherent host");
CommandLineOption disableUiCache("", "--disable-ui-cache", OptionKind::Flag,
                                 "never return 304 Not Modified to Coherent");

// Has no work of its own. When this code sits in a static library, a call to it from elsewhere
// makes the linker take in this object file, and with it the option records above.
void clientOptionsRegistered() {}

// Maps any integer onto 0 to 5 by its remainder: "8" gives 2, "6" gives 0, and "-1" gives 5, since
// -1 + 6 = 5. The second remainder brings values that were not negative back into range, as 2 + 6
// = 8 becomes 2 again. Text that is no integer returns false and leaves threshold as it was.
bool logThresholdFor(ky::StringRange text, int32_t& threshold)
{
    int32_t n = 0;
    if (!text.parseInt(n))
        return false;
    // C++'s remainder takes the sign of the dividend: -1 % 6 is -1, which is
    // no level at all. The threshold is the non-negative remainder.
    threshold = ((n % 6) + 6) % 6;
    return true;
}

// Compares whole names without regard to case: "warning" gives 3, while "warn" or an empty name
// matches nothing and throws.
int32_t coherentLogSeverity(ky::StringRange name)
{
    std::string upper = name.toString();
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative for bytes above 127, hence the cast.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (int32_t i = 0; i < 6; ++i)
        if (upper == kCoherentLogSeverities[i])
            return i;
    throw std::runtime_error("Unknown coherent log severity level");
}

// Runs the real lookup and discards its result, so a name that passes here is certain to convert
// later. Only the lookup's runtime_error means an invalid name; an exception of another kind
// passes through to the caller.
bool validateCoherentLogLevel(ky::StringRange value)
{
    try {
        coherentLogSeverity(value);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace clientoptions
