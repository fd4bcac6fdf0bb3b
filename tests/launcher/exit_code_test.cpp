// The child's exit code, all 32 bits of it, becomes the launcher's; its output passes through
// untouched and the launcher adds nothing of its own.
#include <gtest/gtest.h>

#include "launcher_process.h"

namespace launcher_test {
namespace {

TEST(ExitCode, IsTheChildsWholeCode) {
  const Installation installation;
  // Codes above 255 show a cut to one byte, where 256 would become 0 and 300 would become 44. The
  // last two have the top bit set, which a signed conversion could spoil.
  for (const DWORD code : {0ul, 3ul, 2ul, 4ul, 255ul, 256ul, 300ul, 0x7FFFFFFFul, 0xC0000005ul, 0xFFFFFFFFul}) {
    const Result result =
        run(installation.launcher(), {.arguments = {L"probe", L"files", L"C:\\x.wav"},
                                      .environment = {{L"TAVREL_SIM_SCRIPT", L"exit " + std::to_wstring(code)}}});
    EXPECT_EQ(result.exit_code, code);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST(ExitCode, ChildOutputPassesThroughByteForByte) {
  const Installation installation;
  // The accented letter travels in the environment as UTF-16 and is expected back as the UTF-8
  // bytes c3 a9. The bytes ff fe never occur in UTF-8, and the line after them ends in CR LF while
  // the first ends in LF, so a launcher that decoded the text or translated line ends would change
  // the result.
  const Result result = run(installation.launcher(),
                            {.arguments = {L"show", L"sound", L"C:\\x.wav"},
                             .environment = {{L"TAVREL_SIM_SCRIPT",
                                              L"print {\"error\":{\"code\":\"notFound\",\"message\":\"caf\u00e9\"}}\n"
                                              L"bytes 6e 6f 74 20 55 54 46 2d 38 3a ff fe 0d 0a\n"
                                              L"eprint tavrel says no\n"
                                              L"exit 2"}}});
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out,
            "{\"error\":{\"code\":\"notFound\",\"message\":\"caf\xc3\xa9\"}}\n"
            "not UTF-8:\xff\xfe\r\n");
  EXPECT_EQ(result.err, "tavrel says no\n");
}

}  // namespace
}  // namespace launcher_test
