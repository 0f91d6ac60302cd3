// vorl: the engine: threads and pools, platform, start-up and filesystem.
#pragma once
