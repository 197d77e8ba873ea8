#pragma once
// A calendar time in UTC as seconds since 1970, without the local time zone.

#include <cstdint>
#include <ctime>

namespace Tarvik {

inline int64_t utcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

} // namespace Tarvik
