// LOG_LEVEL: records below the chosen level are not written; the level's name is read
// in any letter case.
#include <gmock/gmock.h>

#include "log/logger.hpp"
#include "support/output_capture.hpp"

namespace storefront::log {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parsing ignores surrounding spaces as well as case; an unknown or empty name gives no level
// rather than a default.
TEST(LogLevel, NamesAndWhatEachLevelWrites) {
  const std::pair<std::string_view, std::optional<Level>> names[] = {
      {"debug", Level::Debug}, {"INFO", Level::Info},     {" warn ", Level::Warn},
      {"Error", Level::Error}, {"verbose", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : names) EXPECT_EQ(ParseLevel(text), want) << text;

  // The minimum level is shared by the whole process, so it is saved here and put back at the end.
  const Level before = MinLevel();
  EXPECT_EQ(before, Level::Info);  // the default
  for (const Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    SetMinLevel(level);
    storefront::testing::CaptureFile out("sf-level-");
    const Logger logger(out.FD());
    logger.Debug("d-record");
    logger.Info("i-record");
    logger.Warn("w-record");
    logger.Error("e-record");
    const std::string text = out.Text();
    // Compares positions, so the enumerators have to count from 0 in the order of the messages.
    // For Warn, at is 2: positions 0 and 1 must be absent, 2 and 3 present.
    const int at = static_cast<int>(level);
    int n = 0;
    for (const char* msg : {"d-record", "i-record", "w-record", "e-record"}) {
      if (n++ >= at) {
        EXPECT_THAT(text, HasSubstr(msg)) << at;
      } else {
        EXPECT_THAT(text, Not(HasSubstr(msg))) << at;
      }
    }
    if (level == Level::Debug) {
      EXPECT_THAT(text, HasSubstr(R"("level":"DEBUG")"));
    }
  }
  SetMinLevel(before);
}

}  // namespace
}  // namespace storefront::log
