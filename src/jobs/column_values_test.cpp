#include "jobs/column_values.h"

#include <gtest/gtest.h>

#include "jobs/exporter.h"

namespace Quillomar {
namespace {

TEST(RowKind, TheGreatestChangeNumberAndTheFlagDecide) {
  struct TCase {
    uint64_t insert, update, remove;
    int64_t flag;
    uint8_t kind;
  };
  const TCase cases[] = {
      {9, 3, 4, 0, kRowInsert},          {9, 3, 4, 2, kRowInsert}, {3, 9, 4, 0, kRowUpdate},
      {3, 9, 4, 2, kRowInsert},          {1, 2, 5, 0, kRowDelete}, {1, 2, 5, 1, kRowSkip},
      {0, 0, UINT64_MAX, 0, kRowDelete},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RowKindOf(c.insert, c.update, c.remove, c.flag), c.kind)
        << c.insert << "," << c.update << "," << c.remove << " flag " << c.flag;
}

TEST(RowKind, NoSingleGreatestChangeNumberIsAnError) {
  const uint64_t cases[][3] = {{5, 5, 3}, {3, 5, 5}, {5, 3, 5}, {0, 0, 0}};
  for (const auto& c : cases) {
    try {
      RowKindOf(c[0], c[1], c[2], 0);
      FAIL() << "accepted";
    } catch (const TExporter::EExportError& error) {
      EXPECT_EQ(std::string(error.what()),
                "No change number of the row is the greatest (insert " + std::to_string(c[0]) +
                    ", update " + std::to_string(c[1]) + ", delete " + std::to_string(c[2]) + ")");
    }
  }
}

TEST(NumberOfDecimalText, IntegersAndDecimalsGiveTheSameBytesAsTheCodec) {
  for (std::string text : {"0", "-1", "123456789012345678", "-999999999999999999",
                           "1234567890123456789012", "12.5", "-0.001", "100"})
    EXPECT_EQ(NumberOfDecimalText(text), EncodeNumber(std::string_view(text))) << text;
}

}  // namespace
}  // namespace Quillomar
