// The SimUnit entry points into its order handler, kept beside the handlers.
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/orders/SimTask.h"
#include "sim/orders/TaskStack.h"
#include "sim/units/SimUnit.h"

void SimUnit::issueOrder(SimOrder* order, bool queue)
{
    if (orderHandler)
        orderHandler->issueOrder(ky::Ref<SimOrder>(order), queue);
}

void SimUnit::addOrderStackTask(SimTask* task)
{
    if (orderHandler && orderHandler->orderStack)
        orderHandler->orderStack->push(task);
    else
        delete task;
}
