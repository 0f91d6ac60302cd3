/*
 * Keeps the process-wide list of fatal errors and builds their support links. Each record's
 * constructor appends the record's own address to the list, so defining a constant in the
 * fatalerrors namespace is all it takes to register it. fatalErrorRegistry hands out the list and
 * findFatalError searches it by code word. Records must stay alive at a fixed address, since the
 * list holds plain pointers.
 */
#include "client/game/FatalErrors.h"

#include "vorl/platform/SupportSite.h"

namespace client {

namespace {

// Built on first use, so that records in any translation unit may register
// during static initialisation whatever the order of initialisation.
std::vector<const RegisteredFatalError*>& registry()
{
    // The list is allocated and never deleted, so it still exists while other static objects are
    // being destroyed at exit.
    static std::vector<const RegisteredFatalError*>* list = new std::vector<const RegisteredFatalError*>;
    return *list;
}

}  // namespace

RegisteredFatalError::RegisteredFatalError(std::string code, std::string message, std::string link)
    : vorl::FatalError{std::move(code), std::move(message), std::move(link)}
{
    registry().push_back(this);
}

// Delegates to the string constructor, so the record is appended once. Article 12 gives a link
// that ends in "id=12".
RegisteredFatalError::RegisteredFatalError(std::string code, std::string message, int32_t article)
    : RegisteredFatalError(std::move(code), std::move(message), fatalErrorArticleLink(article))
{
}

const std::vector<const RegisteredFatalError*>& fatalErrorRegistry() { return registry(); }

std::string fatalErrorArticleLink(int32_t article)
{
    std::string link(vorl::kSupportSiteUrl);
    link += "/kb/faq.php?id=";
    link += std::to_string(article);
    return link;
}

std::string fatalErrorSearchLink(ky::StringRange code)
{
    std::string link(vorl::kSupportSiteUrl);
    link += "/kb/?a=search&q=";
    // Appended by pointer and length, so no terminating zero is relied on.
    link.append(code.data(), code.size());
    return link;
}

const RegisteredFatalError* findFatalError(ky::StringRange code)
{
    for (const RegisteredFatalError* error : registry())
        if (ky::StringRange(error->code) == code)
            return error;
    return nullptr;
}

namespace fatalerrors {

// In this order: it is the order of the listing.
const RegisteredFatalError sage("sage",
                                "Could not contact the Steam client. Try restarting Steam and launching the game again.",
                                12);
const RegisteredFatalError chive("chive", "Could not find the resource directory. Please verify game data.",
                                 fatalErrorSearchLink("chive"));
const RegisteredFatalError basil("basil", "Unexpected failure when initializing user interface subsystem.", 9);
const RegisteredFatalError mint("mint", "Unexpected failure when creating a user interface panel.", 15);
const RegisteredFatalError cilantro("cilantro", "Unrecoverable failure from user interface view.", 18);
const RegisteredFatalError rosemary("rosemary", "CoherentUI component corrupted or missing. Please verify game data.",
                                    21);
const RegisteredFatalError parsley(
    "parsley",
    "User interface acceleration crashed. Please make sure you have the latest graphics drivers for your system.", 24);

}  // namespace fatalerrors

}  // namespace client
