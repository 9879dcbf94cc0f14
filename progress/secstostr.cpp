/*
 * Splits a signed count by truncating division, so 3725 gives " 1: 2: 5" and -61 gives " 0:-1:-1",
 * and formats the parts.
 */
#include "progress/secstostr.h"

#include <cstdio>

namespace quorlex {

std::string secstostr(int32_t secs) {
    int32_t hours = secs / 3600;
    int32_t rest = secs - hours * 3600;
    int32_t minutes = rest / 60;
    int32_t s = rest - minutes * 60;
    char buf[24];
    int len = std::snprintf(buf, sizeof buf, "%2d:%2d:%2d", int(hours), int(minutes), int(s));
    return std::string(buf, size_t(len));
}

}  // namespace quorlex
