/*
 * Keeps an animation tree document as it was delivered and supplies the spec library's fetch with
 * the functions that create, fill and free such a spec. The fetch handles specs as void pointers,
 * so the three functions must agree on the one concrete type.
 */
#include "client/units/anim/ClientAnimTreeSpec.h"

#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

void* newAnimTreeSpec() { return new ClientAnimTreeSpec(); }

void parseAnimTreeSpec(void* spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                       ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    static_cast<ClientAnimTreeSpec*>(spec)->parse(path, json, lib, watcher);
}

// The cast back is needed: deleting through a void pointer is undefined and would skip the
// destructor of the JSON.
void freeAnimTreeSpec(void* spec) { delete static_cast<ClientAnimTreeSpec*>(spec); }

}  // namespace

void ClientAnimTreeSpec::parse(ky::StringRange, const ky::Json& document, vorl::SpecLib&,
                               ky::RefNoCount<vorl::ChangeWatcher>)
{
    // Path, library and watcher go unused, since the document is kept whole and refers to nothing
    // that is resolved here.
    json = document;
}

ky::Ref<vorl::SpecFetch> ClientAnimTreeSpec::fetchAsync(vorl::SpecLib& lib, ky::StringRange path,
                                                        FetchCallback callback, ky::TaskQueue& completions,
                                                        ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    return vorl::SpecFetchImpl<ClientAnimTreeSpec>::start(lib, path.toString(), &newAnimTreeSpec,
                                                          &parseAnimTreeSpec, &freeAnimTreeSpec,
                                                          std::move(callback), completions, watcher);
}

}  // namespace client
