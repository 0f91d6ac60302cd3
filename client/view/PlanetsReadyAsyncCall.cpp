/*
 * Every answer goes through complete(), which sets its flag before delivering, so the destructor's
 * false after an earlier answer does nothing.
 */
#include "client/view/PlanetsReadyAsyncCall.h"

#include "client/ui/UIBridge.h"
#include "ky/Json.h"

namespace client {

ClientView::PlanetsReadyAsyncCall::~PlanetsReadyAsyncCall()
{
    complete(false);
}

void ClientView::PlanetsReadyAsyncCall::complete(bool result)
{
    if (completed)
        return;
    completed = true;
    if (ui)
        ui->deliverAsyncResult(tag, [result](ky::Json& out) { out.set("result", ky::Json(result)); });
}

}  // namespace client
