/*
 * Compares the hand-written marker matching with regular expressions that state the same rules.
 * Nested loops join a lead, extra comment levels, the comment, a gap and a tail into 27,648 lines,
 * and both functions of the header are asked about each one. The reference functions compile no
 * shortcut of their own, so a disagreement points to the hand-written path or to patterns that
 * have drifted from these.
 */
#include "formats/percent_markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/regex.h"

namespace nbw {
namespace {

// The patterns that define the markers, as the reference for the hand-written match.
PercentMarkerKind reference_kind(const std::string& line, const std::string& comment) {
  // Quoting is needed because a comment such as "(*" would otherwise be read as regex syntax.
  const std::string c = quote_regex(comment);
  // Start has to be tried before Plain: "# %% " matches both patterns, with empty option text here
  // and as trailing white space below.
  if (regex_full_match(line, "^\\s*" + c + "\\s*%%(%*)\\s(.*)$")) return PercentMarkerKind::Start;
  if (regex_full_match(line, "^\\s*" + c + "\\s*(%%|<codecell>|In\\[[0-9 ]*\\]:?)\\s*$")) {
    return PercentMarkerKind::Plain;
  }
  return PercentMarkerKind::None;
}

bool reference_family(const std::string& line, const std::string& comment) {
  const std::string c = quote_regex(comment);
  return regex_full_match(line, "^\\s*(?:" + c + "\\s*)+(?:%%+\\s.*|(?:%%|<codecell>|In\\[[0-9 ]*\\]:?)\\s*)$");
}

// Every line built from these pieces is judged as the patterns judge it: white space (ASCII,
// non-ASCII, line feeds), one or two comment levels, each kind of marker and near misses.
TEST(PercentMarkers, AgreeWithThePatterns) {
  // "%" and "I" can begin a tail ("%%", "In["), so they go straight to the patterns; the other
  // four take the hand-written path.
  const std::vector<std::string> comments = {"#", "//", "%", "(*", "--", "I"};
  const std::vector<std::string> spaces = {"", " ", "\t", "  \t", "\u00a0", " \u2003", "\n", "\v"};
  const std::vector<std::string> tails = {"%%",
                                          "%%%",
                                          "%% ",
                                          "%%%% title",
                                          "%% [markdown] title",
                                          "%%x",
                                          "%%\u00a0x",
                                          "%% é",
                                          "%% a\nb",
                                          "%%\t",
                                          "% %",
                                          "<codecell>",
                                          "<codecell> ",
                                          "<codecell>\u00a0",
                                          "<codecell>x",
                                          "In[12]:",
                                          "In[ ]",
                                          "In[1 2]: ",
                                          "In[]::",
                                          "In[a]",
                                          "In[1",
                                          "x = 1  # %%",
                                          "",
                                          "\xff%%"};
  for (const std::string& comment : comments) {
    for (const std::string& lead : spaces) {
      // An extra level separates the two questions: "# # %%" is no marker, yet it belongs to the
      // family.
      for (const std::string& levels : {std::string(), comment, comment + " "}) {
        for (const std::string& gap : spaces) {
          for (const std::string& tail : tails) {
            const std::string line = lead + levels + comment + gap + tail;
            EXPECT_EQ(percent_marker_kind(line, comment), reference_kind(line, comment))
                << "line [" << line << "] comment " << comment;
            EXPECT_EQ(in_percent_marker_family(line, comment), reference_family(line, comment))
                << "line [" << line << "] comment " << comment;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nbw
