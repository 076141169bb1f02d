/*
 * Compares whole diffs, character for character, for small texts, then checks a very large change
 * by its header and line counts alone. The small cases fix the hunk limits, the line ranges and
 * the marker for a missing final line feed.
 */
#include "util/unified_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace nbw {
namespace {

TEST(UnifiedDiff, EqualTextsHaveNoDiff) { EXPECT_EQ(unified_diff("a\nb\n", "a\nb\n", "x", "y"), ""); }

TEST(UnifiedDiff, HunksCarryThreeLinesOfContext) {
  struct Case {
    std::string old_text, new_text, expected;
  };
  const Case cases[] = {
      {"1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nfive\n6\n7\n8\n",
       "--- a\n+++ b\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"", "x\n", "--- a\n+++ b\n@@ -0,0 +1 @@\n+x\n"},
      {"x\n", "", "--- a\n+++ b\n@@ -1 +0,0 @@\n-x\n"},
      {"x\n", "x", "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+x\n\\ No newline at end of file\n"},
      // Changes far apart make two hunks; close ones share one.
      {"a\n1\n2\n3\n4\n5\n6\n7\nb\n", "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
       "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
      {"a\n1\n2\nb\n", "A\n1\n2\nB\n", "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n-b\n+B\n"},
      // An insertion in the middle keeps the lines around it.
      {"a\nb\nc\n", "a\nb\nnew\nc\n", "--- a\n+++ b\n@@ -1,3 +1,4 @@\n a\n b\n+new\n c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(unified_diff(c.old_text, c.new_text, "a", "b"), c.expected) << c.new_text;
}

TEST(UnifiedDiff, ManyDifferencesStillGiveAValidDiff) {
  std::string a;
  std::string b;
  // No line is common to both texts, so a full edit script would take 10000 steps. That is beyond
  // the search limit of 2000, and the diff falls back to removing everything and then adding
  // everything.
  for (int i = 0; i < 5000; ++i) {
    a += "old " + std::to_string(i) + "\n";
    b += "new " + std::to_string(i) + "\n";
  }
  // The added line feed lets the loop below find the first line like the others, by the line feed
  // before it.
  std::string diff = "\n" + unified_diff(a, b, "a", "b");
  EXPECT_EQ(diff.substr(0, 31), "\n--- a\n+++ b\n@@ -1,5000 +1,5000");
  size_t removed = 0;
  size_t added = 0;
  // The bound on `at + 1` ends the loop at the last line feed, which has no character after it.
  for (size_t at = 0; (at = diff.find('\n', at)) != std::string::npos && at + 1 < diff.size(); ++at) {
    removed += diff[at + 1] == '-';
    added += diff[at + 1] == '+';
  }
  EXPECT_EQ(removed, 5001u);  // with the "---" header line
  EXPECT_EQ(added, 5001u);
}

}  // namespace
}  // namespace nbw
