// vorl::ResourceValidator: the type check a fetch applies to the resource of
// a path, and vorl::ResourceTypeValidator<T>, the check "is a T". A rejected
// resource stays loaded for callers that ask for its real type.
#pragma once

namespace vorl {

class Resource;

class ResourceValidator {
public:
    virtual ~ResourceValidator() = default;
    virtual bool validate(Resource* resource) const = 0;
};

// Accepts a resource whose dynamic type is T (or derives from it), and null.
// T must be complete where instance() is used.
template <class T>
class ResourceTypeValidator : public ResourceValidator {
public:
    bool validate(Resource* resource) const override
    {
        return resource == nullptr || dynamic_cast<T*>(resource) != nullptr;
    }

    // One shared instance per type; stateless, so any thread may use it.
    static const ResourceTypeValidator& instance()
    {
        static const ResourceTypeValidator validator;
        return validator;
    }
};

}  // namespace vorl
