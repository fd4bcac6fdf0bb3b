#include "library/find_similar_decision.h"

#include <gtest/gtest.h>

namespace tavrel::library {
namespace {

// An untouched 2 s item at 10 s playing its whole 2 s file.
ItemFacts plain() {
  ItemFacts f;
  f.source_length = 2.0;
  f.position = 10.0;
  f.length = 2.0;
  return f;
}

TEST(FindSimilarDecision, TimeSelectionEdgesAndTrimming) {
  struct Case {
    const char* what;
    double time_start, time_end;
    double start_offset, section_offset, length;
    double from, to;
    bool cut, trimmed;
  };
  const Case cases[] = {
      {"no time selection", 0, 0, 0, 0, 2, 10, 12, false, false},
      {"selection covers the item", 9, 13, 0, 0, 2, 10, 12, false, false},
      {"0.4 ms inside both edges", 10.0004, 11.9996, 0, 0, 2, 10.0004, 11.9996, false, false},
      {"0.6 ms inside the start", 10.0006, 13, 0, 0, 2, 10.0006, 12, true, true},
      {"0.6 ms inside the end", 9, 11.9994, 0, 0, 2, 10, 11.9994, true, true},
      {"1 ms inside the start", 10.001, 12, 0, 0, 2, 10.001, 12, true, true},
      {"selection away from the item", 20, 25, 0, 0, 2, 10, 12, false, false},
      {"selection touching the end only", 12, 14, 0, 0, 2, 10, 12, false, false},
      {"reversed selection counts as none", 11, 10.5, 0, 0, 2, 10, 12, false, false},
      {"starting 2 ms into the file", 0, 0, 0.002, 0, 1.998, 10, 11.998, false, false},
      {"starting 3 ms into the file", 0, 0, 0.003, 0, 1.997, 10, 11.997, false, true},
      {"a section 3 ms in", 0, 0, 0, 0.003, 1.997, 10, 11.997, false, true},
      {"ending 2 ms early", 0, 0, 0, 0, 1.998, 10, 11.998, false, false},
      {"ending 3 ms early", 0, 0, 0, 0, 1.997, 10, 11.997, false, true},
  };
  for (const Case& c : cases) {
    ItemFacts f = plain();
    f.time_start = c.time_start;
    f.time_end = c.time_end;
    f.start_offset = c.start_offset;
    f.section_offset = c.section_offset;
    f.length = c.length;
    const SimilarDecision d = decide_similar(f);
    EXPECT_DOUBLE_EQ(d.from, c.from) << c.what;
    EXPECT_DOUBLE_EQ(d.to, c.to) << c.what;
    EXPECT_EQ(d.cut, c.cut) << c.what;
    EXPECT_EQ(d.trimmed, c.trimmed) << c.what;
    EXPECT_FALSE(d.processed) << c.what;
  }
}

TEST(FindSimilarDecision, WhatChangesTheSound) {
  struct Case {
    const char* what;
    void (*change)(ItemFacts&);
    bool processed;
  };
  const Case cases[] = {
      {"nothing", [](ItemFacts&) {}, false},
      {"active take FX", [](ItemFacts& f) { f.active_fx = true; }, true},
      {"item gain 1.0000005", [](ItemFacts& f) { f.item_volume = 1.0000005; }, false},
      {"item gain 1.00001", [](ItemFacts& f) { f.item_volume = 1.00001; }, true},
      {"take gain 0.5", [](ItemFacts& f) { f.take_volume = 0.5; }, true},
      {"take polarity flipped", [](ItemFacts& f) { f.take_volume = -1; }, true},
      {"pitch 0.0000005", [](ItemFacts& f) { f.pitch = 0.0000005; }, false},
      {"pitch -1", [](ItemFacts& f) { f.pitch = -1; }, true},
      {"rate 2",
       [](ItemFacts& f) {
         f.rate = 2;
         f.length = 1;
       },
       true},
      {"fade-in 1 ms", [](ItemFacts& f) { f.fade_in = 0.001; }, true},
      {"fade-out 1 ms", [](ItemFacts& f) { f.fade_out = 0.001; }, true},
      {"reversed section", [](ItemFacts& f) { f.reversed = true; }, true},
      {"looped 3 ms past the end",
       [](ItemFacts& f) {
         f.loop_source = true;
         f.length = 2.003;
       },
       true},
      {"looped 1 ms past the end",
       [](ItemFacts& f) {
         f.loop_source = true;
         f.length = 2.001;
       },
       false},
      {"longer than the file without looping", [](ItemFacts& f) { f.length = 3; }, false},
  };
  for (const Case& c : cases) {
    ItemFacts f = plain();
    c.change(f);
    EXPECT_EQ(decide_similar(f).processed, c.processed) << c.what;
  }
}

TEST(FindSimilarDecision, LogLine) {
  SimilarDecision d{10, 11.5, true, true, false};
  EXPECT_EQ(similar_log_line(R"(C:\s\kick.wav)", d, 2, false, true, 0.25, 1),
            R"(find similar: C:\s\kick.wav trimmed=true processed=false (src_len=2.0000 loop=true offs=0.2500 )"
            "rate=1.0000 from=10.0000 to=11.5000)");
  EXPECT_EQ(similar_log_line("m", d, 16, true, false, 0, 1),
            "find similar: m trimmed=true processed=false (src_len=16.0000qn loop=false offs=0.0000 rate=1.0000 "
            "from=10.0000 to=11.5000)");
}

TEST(FindSimilarDecision, RenderNames) {
  // 2026-01-01 00:00:00.9999999 UTC in 100 ns units since 1970.
  constexpr std::int64_t t = 17'672'256'009'999'999;
  EXPECT_EQ(render_folder_name(t, 0), "1767225600-999999");
  EXPECT_EQ(render_folder_name(t, 1), "1767225600-000000");  // the microseconds wrap, the seconds stay
  EXPECT_EQ(render_folder_name(12'345'670, 19), "1-234586");
  EXPECT_EQ(render_folder_name(-5, 0), "0-000000");
  // Read back only from a name of that form: a folder named otherwise is not a render's.
  EXPECT_EQ(render_folder_seconds(render_folder_name(t, 1)), 1'767'225'600);
  EXPECT_EQ(render_folder_seconds("0-000000"), 0);
  for (const char* other : {"1767225600-99999", "1767225600-9999999", "-000000", "1767225600_000000", "a-000000",
                            "17672256x0-000000", "1767225600-00000a", "99999999999999999999-000000", "notes", ""}) {
    EXPECT_EQ(render_folder_seconds(other), std::nullopt) << other;
  }

  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {R"(C:\Sounds\kick$2.wav)", "kick_2 [0.000-1.500 s]"},     {"C:/Sounds/.hidden", ".hidden [0.000-1.500 s]"},
      {R"(C:\Sounds\a.b.wav)", "a.b [0.000-1.500 s]"},           {R"(C:\Sounds\noext)", "noext [0.000-1.500 s]"},
      {R"(C:\Sounds\x*?"<>|:.wav)", "x_______ [0.000-1.500 s]"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_file_name(c.path, 0, 1.5), c.name) << c.path;
  EXPECT_EQ(render_file_name("k.wav", 0.25, 1.0004), "k [0.250-1.000 s]");
}

TEST(FindSimilarDecision, SideFiles) {
  for (const char* name : {"a.wav.rpp", "a.RPP", "a.rpp-bak", "a.wav.ReaPeaks", "x.Rpp-Bak"}) {
    EXPECT_TRUE(is_render_side_file(name)) << name;
  }
  for (const char* name : {"a.wav", "rpp", "a.rpp.wav", "render_stats.html", "a.rppx"}) {
    EXPECT_FALSE(is_render_side_file(name)) << name;
  }
}

}  // namespace
}  // namespace tavrel::library
