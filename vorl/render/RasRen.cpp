#include "vorl/render/RasRen.h"

#include <memory>
#include <sstream>

#include "ky/Json.h"
#include "ky/Log.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/Presenter.h"

namespace vorl {

RasRen::RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
               Profiler& profiler, AsyncParallelForDriver& parallelFor)
    : rasterizer(&rasterizer), presenter(&presenter), filesystem(filesystem.get()), profiler(&profiler),
      parallelFor(&parallelFor)
{
}

RasRen::~RasRen() = default;

void RasRen::loadEffects(ky::StringRange effectListPath)
{
    std::unique_ptr<File> file;
    try {
        file = filesystem->open(effectListPath, nullptr);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to open effect list " << effectListPath.view() << ": " << e.what();
        return;
    }
    if (!file) {
        KY_LOG(Error) << "Unable to open effect list " << effectListPath.view();
        return;
    }
    std::string text;
    char buffer[4096];
    for (int64_t n; (n = file->read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    try {
        ky::Json list = ky::Json::parse(text);
        if (list.type() != ky::Json::TYPE_Object && list.type() != ky::Json::TYPE_Array)
            KY_LOG(Error) << "Effect list " << effectListPath.view() << " is not an object or array";
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to read effect list " << effectListPath.view() << ": " << e.what();
    }
}

void RasRen::beginFrame() {}

void RasRen::present()
{
    presenter->present();
}

}  // namespace vorl
