// ky: the core library every other folder stands on.
#pragma once
