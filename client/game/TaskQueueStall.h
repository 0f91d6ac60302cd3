// client::TaskQueueStall lives with the online services' threads helpers.
#pragma once

#include "client/online/TaskQueueStall.h"
