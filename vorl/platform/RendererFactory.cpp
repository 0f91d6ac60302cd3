#include "vorl/platform/RendererFactory.h"

namespace vorl {

namespace {

// Set before the main loop starts and read on the main thread only.
RendererFactory* installedFactory = nullptr;

}  // namespace

void installRendererFactory(RendererFactory* factory)
{
    installedFactory = factory;
}

RendererFactory* installedRendererFactory()
{
    return installedFactory;
}

}  // namespace vorl
