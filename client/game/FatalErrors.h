// The client's fatal-error registry: every failure that ends the client in
// front of the player is declared at start-up as a record of code word,
// message and support link, and lands in one process-wide list in
// declaration order. A failure path raises a record through
// vorl::Platform::fatalErrorWithCode, which shows it and ends the process.
//
// The interface host's five records (basil to parsley) are declared here
// beside the client game's two until the host exists; the registry's order is
// the listing order either way.
//
// Threads: records are declared during static initialisation, before any
// other thread; afterwards the registry is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/StringRange.h"
#include "vorl/platform/Platform.h"

namespace client {

// A fatal error declared once with static storage: constructing it appends
// its address to the registry. Repeated code words are accepted (the listing
// reports them).
struct RegisteredFatalError : vorl::FatalError {
    RegisteredFatalError(std::string code, std::string message, std::string link);
    // The support site's article `article` as the link.
    RegisteredFatalError(std::string code, std::string message, int32_t article);
    RegisteredFatalError(const RegisteredFatalError&) = delete;
    RegisteredFatalError& operator=(const RegisteredFatalError&) = delete;
};

// Every record ever declared, in declaration order; never shrinks.
const std::vector<const RegisteredFatalError*>& fatalErrorRegistry();

// support root + "/kb/faq.php?id=" + the article number in decimal.
std::string fatalErrorArticleLink(int32_t article);
// support root + "/kb/?a=search&q=" + the code word, unchanged.
std::string fatalErrorSearchLink(ky::StringRange code);

// The first record whose code word equals `code` exactly; null when none.
const RegisteredFatalError* findFatalError(ky::StringRange code);

namespace fatalerrors {
extern const RegisteredFatalError sage;      // the Steam client cannot be reached
extern const RegisteredFatalError chive;     // raised only through --simulate-error
extern const RegisteredFatalError basil;     // the interface host failed to start
extern const RegisteredFatalError mint;      // an interface panel failed to be made
extern const RegisteredFatalError cilantro;  // the interface kit failed for good
extern const RegisteredFatalError rosemary;  // the interface kit is damaged or missing
extern const RegisteredFatalError parsley;   // the interface's acceleration crashed
}  // namespace fatalerrors

}  // namespace client
