// The spec types of unit, weapon, effect and feature content, and how each
// is handed to the spec library: every request names the type and its three
// callbacks (create a record with its initial values, parse JSON into it,
// free it). specCallbacks<T>() makes them from the record itself:
//
//   create  new T() (the member initialisers are the initial values)
//   parse   the first of these that T has:
//             static void parse(T&, ky::StringRange name, const ky::Json&, vorl::SpecLib&,
//                               ky::RefNoCount<vorl::ChangeWatcher> watcher)
//             static void parse(T&, ky::StringRange name, const ky::Json&)
//             static void parse(T&, const ky::Json&, vorl::SpecLib&,
//                               ky::RefNoCount<vorl::ChangeWatcher> watcher)
//             static void parse(T&, const ky::Json&)
//             void parse(ky::StringRange name, const ky::Json&, vorl::SpecLib&,
//                        ky::RefNoCount<vorl::ChangeWatcher> watcher)     (member)
//   free    delete (nothing for null); a record never frees the sub-specs it
//           points to, which the library owns
//
// The name handed to parse is the spec's path for specs loaded by path, and
// what the reader passes (usually empty) for anonymous specs written inline.
// A parse that throws std::runtime_error makes the library log it, free the
// record and hand out null; for a sub-spec that leaves its facet null.
//
// Readers: loadSpec<T> by path, specFromJson<T> for a reference found in
// another spec (a path is shared, an object is an anonymous spec the library
// keeps, null is none). Create and parse run on the requesting thread; free
// wherever the library drops the record. None touches shared state.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/resources/SpecLib.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
}

namespace nav {
struct AgentSpec;
struct CostStampSpec;
struct StructureSpec;
}  // namespace nav

struct AttachableSpec;
struct PhysicsSpec;
struct TransporterSpec;

struct SpecCallbacks {
    const std::type_info* type;
    vorl::SpecLib::CreateFn create;
    vorl::SpecLib::ParseFn parse;
    vorl::SpecLib::FreeFn free;
};

namespace spec_detail {

template <class T>
void* create()
{
    return new T();
}

template <class T>
void parse(void* record, ky::StringRange name, const ky::Json& json, vorl::SpecLib& lib,
           ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    T& spec = *static_cast<T*>(record);
    if constexpr (requires { T::parse(spec, name, json, lib, watcher); })
        T::parse(spec, name, json, lib, watcher);
    else if constexpr (requires { T::parse(spec, name, json); })
        T::parse(spec, name, json);
    else if constexpr (requires { T::parse(spec, json, lib, watcher); })
        T::parse(spec, json, lib, watcher);
    else if constexpr (requires { T::parse(spec, json); })
        T::parse(spec, json);
    else
        spec.parse(name, json, lib, watcher);
}

template <class T>
void free(void* record)
{
    delete static_cast<T*>(record);
}

}  // namespace spec_detail

template <class T>
const SpecCallbacks& specCallbacks()
{
    static const SpecCallbacks callbacks{&typeid(T), &spec_detail::create<T>, &spec_detail::parse<T>,
                                         &spec_detail::free<T>};
    return callbacks;
}

// The shared record of `path`, loaded on first request; null when the file
// is missing or its parse threw (logged by the library).
template <class T>
T* loadSpec(vorl::SpecLib& lib, ky::StringRange path, ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    const SpecCallbacks& c = specCallbacks<T>();
    return static_cast<T*>(lib.get(path, *c.type, c.create, c.parse, c.free, watcher));
}

// A reference inside another spec; `name` is handed to an inline spec's parse.
template <class T>
T* specFromJson(vorl::SpecLib& lib, ky::StringRange name, const ky::Json& json,
                ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    const SpecCallbacks& c = specCallbacks<T>();
    return static_cast<T*>(lib.getFromJson(name, json, *c.type, c.create, c.parse, c.free, watcher));
}

// The named readers of the unit spec's references. Those taking the owner's
// path hand it to the parse (the mover spec names its unit in a warning).
nav::AgentSpec* getAgentSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                             ky::RefNoCount<vorl::ChangeWatcher> watcher);
PhysicsSpec* getPhysicsSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                            ky::RefNoCount<vorl::ChangeWatcher> watcher);
nav::StructureSpec* getStructureSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                                     ky::RefNoCount<vorl::ChangeWatcher> watcher);
nav::CostStampSpec* getBuildStampSpec(vorl::SpecLib& lib, ky::StringRange ownerPath, const ky::Json& json,
                                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
// These two hand an empty name to the parse.
AttachableSpec* getAttachableSpec(vorl::SpecLib& lib, const ky::Json& json, ky::RefNoCount<vorl::ChangeWatcher> watcher);
TransporterSpec* getTransporterSpec(vorl::SpecLib& lib, const ky::Json& json,
                                    ky::RefNoCount<vorl::ChangeWatcher> watcher);
