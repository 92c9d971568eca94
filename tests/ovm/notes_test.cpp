// Notes: timing lines at their thresholds, indentation of details, and the standard notes' head.
#include <gtest/gtest.h>

#include "ovm/notes.h"

namespace orvel {
namespace {

TEST(Notes, TimingNoteThresholds) {
  // 0.15 s and 0.2 s write nothing. 0.35 s is shown in milliseconds, 1.5 s in seconds, and 75 s as
  // minutes and seconds. 3 x 3600 + 62 = 10862 s becomes 181 minutes and 2 seconds.
  struct Case {
    double seconds;
    const char* line;  // nullptr: no line
  } cases[] = {
      {0.15, nullptr},
      {0.2, nullptr},
      {0.35, "\tword list (took 350 ms)"},
      {1.5, "\tword list (took 1.5 seconds)"},
      {75, "\tword list (took 01:15)"},
      {3 * 3600 + 62, "\tword list (took 181:02)"},  // hours folded into minutes
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    // The return value says whether a line was added, so it must match whether the case expects
    // one.
    EXPECT_EQ(AddATimingNote(notes, "word list", c.seconds), c.line != nullptr) << c.seconds;
    if (c.line) {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0], c.line);
    }
  }
}

TEST(Notes, DetailsLaterNotesAndStandardHead) {
  std::vector<std::string> notes;
  // The first detail gets one tab and the later one two, the depth given; the empty detail is
  // dropped.
  AddNoteDetails(notes, {"first", "", "second"}, 2);
  EXPECT_EQ(notes, (std::vector<std::string>{"\tfirst", "\t\tsecond"}));
  notes.clear();
  // An empty note adds nothing, even when a kind is given.
  AddOneLaterNote(notes, "", "merge");
  EXPECT_TRUE(notes.empty());
  // A filled note becomes a stamp line with the user in brackets, followed by the kind and the
  // text, each one tab deep.
  AddOneLaterNote(notes, "joined 3 forms", "lemmas", "2024-01-02 03:04:05", "ann");
  EXPECT_EQ(notes, (std::vector<std::string>{"2024-01-02 03:04:05 (ann)", "\tlemmas", "\tjoined 3 forms"}));

  StandardNotesInfo info;
  info.list_type_name = "word list";
  info.batch_mode = true;
  info.batch_number = 4;
  info.message = "Based on 2 files";
  info.user = "ann";
  info.when = "2024-01-02 03:04:05";
  info.total_files = 2;
  info.files_by_format[4] = 2;
  // The result holds only the new head, so the three earlier lines are replaced. The user is
  // upper-cased, and batch mode adds the "# 4" line.
  StartStandardNotes(notes, info);
  EXPECT_EQ(notes, (std::vector<std::string>{"word list", "# 4", "Based on 2 files",
                                             "for ANN on 2024-01-02 03:04:05, orvel 0.1.0", "\ttotal files: 2",
                                             "\t2 UTF-16 texts"}));
}

}  // namespace
}  // namespace orvel
