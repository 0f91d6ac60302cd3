/*
 * Stores its two collaborators: fs takes a counted reference, while loaders is a plain pointer
 * that keeps nothing alive.
 */
#include "vorl/ResourceSystemImpl.h"

#include "vorl/Filesystem.h"

namespace vorl {

ResourceSystemImpl::ResourceSystemImpl(ky::RefNoCount<Filesystem> filesystem, ky::TaskQueue& loaderPool)
    : fs(filesystem.get()), loaders(&loaderPool)
{
}

ResourceSystemImpl::~ResourceSystemImpl() = default;

}  // namespace vorl
