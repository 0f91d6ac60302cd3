#include <time.h>

namespace probe::detail {

// Year, month (1-12), day, hour, minute and second of the local time now.
void localDateTime(int out[6])
{
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    out[0] = local.tm_year + 1900;
    out[1] = local.tm_mon + 1;
    out[2] = local.tm_mday;
    out[3] = local.tm_hour;
    out[4] = local.tm_min;
    out[5] = local.tm_sec;
}

}  // namespace probe::detail
