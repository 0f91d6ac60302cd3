#include "client/ui/kit/EventHandler.h"

#include <exception>

#include "ky/Log.h"

namespace Coherent::UI {

namespace detail {

bool readElement(const ky::Json& value, std::string& out)
{
    if (value.type() != ky::Json::TYPE_String)
        return false;
    out = value.toString();
    return true;
}

bool readElement(const ky::Json& value, double& out)
{
    if (value.type() != ky::Json::TYPE_Number)
        return false;
    out = value.toNumber();
    return true;
}

bool readElement(const ky::Json& value, int32_t& out)
{
    if (value.type() != ky::Json::TYPE_Number)
        return false;
    const double d = value.toNumber();
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return false;
    out = int32_t(d);
    return true;
}

}  // namespace detail

void bindEventHandler(View& view, const std::string& name, std::unique_ptr<IEventHandler> handler)
{
    const void* target = handler->target();
    std::shared_ptr<IEventHandler> shared(std::move(handler));
    view.bindCall(
        name,
        [shared, name](BindingCall& call) {
            try {
                shared->invoke(call);
            } catch (const std::exception& e) {
                // A page's bad input (a JSON text that does not parse, a call
                // that needs what the client does not have) must not reach
                // the kit: the page gets the empty answer and goes on.
                KY_LOG(Error) << name << " error: " << e.what();
                if (call.wantsResult())
                    call.setResult(shared->emptyResult());
            }
        },
        target);
}

}  // namespace Coherent::UI
