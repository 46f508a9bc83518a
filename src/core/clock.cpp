/*
 * Turns clock values into UTC texts by splitting a count of seconds since 1970 into calendar
 * fields. Both text forms share that split and differ only in punctuation.
 */
#include "core/clock.h"

#include <fmt/format.h>

namespace velorum::core {
namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

Civil civil_from_seconds(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  // Rounding down keeps the time of day from going negative before 1970: -1 second is day -1 plus
  // 23:59:59, so 1969-12-31.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(hms.hours().count()),
          static_cast<unsigned>(hms.minutes().count()),
          static_cast<unsigned>(hms.seconds().count())};
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  // floor rounds toward the past where duration_cast rounds toward zero, so half a second before
  // 1970 counts as -1, not 0.
  const auto s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const Civil c = civil_from_seconds(s);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string utc_iso(std::int64_t seconds) {
  const Civil c = civil_from_seconds(seconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace velorum::core
