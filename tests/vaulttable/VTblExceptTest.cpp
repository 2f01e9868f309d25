/*
 * Tests how the exception composes its text: an optional component name and colon, a message
 * picked by native error code with arguments filled in, then the code zero-padded to at least five
 * digits. Codes that share a text also share a message index.
 */
#include <gtest/gtest.h>

#include <string>

#include "vaulttable/VTblExcept.h"

namespace hf {
namespace {

struct TextCase {
  int32_t code;
  const char* component;
  std::string expected;
};

TEST(VTblException, ComposesMessageComponentAndFiveDigitCode) {
  // An empty component drops the prefix and colon; codes with no text of their own get "Unknown
  // error"; a six-digit code is printed whole.
  const TextCase cases[] = {
      {1080, "VaultDatabase1",
       "VaultDatabase1: Cannot perform this operation on an open database - Native error: 01080"},
      {1080, "", "Cannot perform this operation on an open database - Native error: 01080"},
      {4711, "", "Unknown error - Native error: 04711"},
      {1094, "Session1", "Session1: Unknown error - Native error: 01094"},
      {123456, "", "Unknown error - Native error: 123456"},
  };
  for (const TextCase& c : cases) {
    EVTblException e(c.code, c.component);
    EXPECT_EQ(e.what(), c.expected) << c.code;
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(VTblException, FillsArgumentsAndSharesMessagesBetweenCodes) {
  // The arguments fill the message's placeholders in order: the name first, then the field number.
  EVTblException e(9, "Table1", {"cheat", 12});
  EXPECT_STREQ(e.what(),
               "Table1: Invalid field number. Table name = 'cheat', FieldNo = 12 - Native error: "
               "00009");
  // Codes that share a text share its message index; unknown codes point at "Unknown error".
  EXPECT_EQ(EVTblException(54).MessageIndex(), EVTblException(1071).MessageIndex());
  EXPECT_EQ(EVTblException(2089).MessageIndex(), EVTblException(2091).MessageIndex());
  // Index 0 is the "Unknown error" text, so a known code must not map to it.
  EXPECT_NE(EVTblException(54).MessageIndex(), 0);
  EXPECT_EQ(EVTblException(-3).MessageIndex(), 0);
  EXPECT_STREQ(EVTblException(1067, "", {"Titel"}).what(),
               "Cannot add index. Field 'Titel' not found - Native error: 01067");
}

}  // namespace
}  // namespace hf
