#include "support/os_error_text.h"

#include <gtest/gtest.h>

namespace tavrel::support {
namespace {

TEST(OsErrorText, DropsTheSystemsLineBreak) {
  EXPECT_EQ(shape_os_error("The system cannot find the file specified.\r\n", 2),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(shape_os_error("Access is denied. \r\n", 5), "Access is denied. (os error 5)");
}

TEST(OsErrorText, AnUnknownCodeStillNamesTheCode) {
  EXPECT_EQ(shape_os_error("", 424242), "Unknown error 424242 (os error 424242)");
  EXPECT_EQ(shape_os_error("\r\n", 7), "Unknown error 7 (os error 7)");
}

}  // namespace
}  // namespace tavrel::support
