#include "main/report.h"

#include <gtest/gtest.h>

namespace pelk::main {
namespace {

TEST(FormatReport, CauseChainLayout) {
  struct Case {
    Error error;
    std::string report;
  };
  const Case cases[] = {
      {Error("A"), "Error: A\n"},
      {Error("A", {"B"}), "Error: A\n\nCaused by:\n    B\n"},
      {Error("A", {"B", "C"}), "Error: A\n\nCaused by:\n    0: B\n    1: C\n"},
      // Continuation lines line up with the first line of their cause.
      {Error("A", {"line 1\nline 2"}), "Error: A\n\nCaused by:\n    line 1\n    line 2\n"},
      {Error("A", {"B\nB2\nB3", "C"}),
       "Error: A\n\nCaused by:\n    0: B\n       B2\n       B3\n    1: C\n"},
      // A message of its own over several lines is printed as it is.
      {Error("A\nA2", {"B"}), "Error: A\nA2\n\nCaused by:\n    B\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_report(c.error), c.report) << c.report;
  }
}

TEST(FormatReport, IndexesStayRightAlignedPastNine) {
  Error error("top");
  for (int i = 0; i < 11; ++i)
    error.causes.push_back("c" + std::to_string(i));
  std::string report = format_report(error);
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
  EXPECT_TRUE(report.starts_with("Error: top\n\nCaused by:\n    0: c0\n")) << report;
}

}  // namespace
}  // namespace pelk::main
