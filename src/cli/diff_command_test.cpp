/*
 * Runs the diff command through RunCli on three one-table exports written into a temporary folder,
 * then checks its exit codes, its exact text output with --rows, and its JSON report. first and
 * same hold identical rows. other keeps Ann, renames Bob to Rob, drops id 3 and adds id 4.
 * Comparing first with other therefore yields exactly one record in each of the four states, which
 * is what every expected count below relies on.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "container/export_bytes_for_tests.h"

namespace Quillomar::Cli {
namespace {

using Testing::TBytes;

// A one-table export (ID NUMBER key, NAME text) of ids below 100, built
// byte by byte.
std::string ClientsExport(const std::vector<std::pair<int, std::string>>& rows) {
  // Header of a one-table file; the identifier values only need to be the same in all three files.
  Testing::THandFileHeader file;
  file.EmitentID = 7;
  file.FilialID = 3;
  file.TableCount = 1;
  TBytes data;
  // Each row's bytes are built per row and appended under table 0; the id is cast to one byte
  // after adding one, so it must fit in a byte, and the name's length is written as 16 bits before
  // its raw bytes.
  for (const auto& [id, name] : rows)
    data.Append(Testing::RowBytes(0, TBytes()
                                         .U8(2)
                                         .U8(0xC1)
                                         .U8(static_cast<uint8_t>(id + 1))
                                         .U16(static_cast<uint16_t>(name.size()))
                                         .Raw(name)));
  TBytes bytes = file.Bytes();
  // The table header receives the row count from rows.size(), so it matches the rows appended
  // below.
  bytes.Append(Testing::TableHeaderBytes("CLIENTS", "", 90 + 82 + 2 * 70, 2, rows.size()));
  // ID is declared before NAME, which sets the column order seen in the outputs, such as ["2",
  // "Bob"].
  bytes.Append(Testing::FieldHeaderBytes("ID", "", 1, 1, 22, 1, 0));
  bytes.Append(Testing::FieldHeaderBytes("NAME", "", 0, 0, 40, 0, 0));
  bytes.Append(data);
  return bytes.Data();
}

class DiffCommandTest : public ::testing::Test {
 protected:
  DiffCommandTest() {
    WriteWholeFile(first_, ClientsExport({{1, "Ann"}, {2, "Bob"}, {3, "Cid"}}));
    WriteWholeFile(same_, ClientsExport({{1, "Ann"}, {2, "Bob"}, {3, "Cid"}}));
    WriteWholeFile(other_, ClientsExport({{1, "Ann"}, {2, "Rob"}, {4, "Dan"}}));
  }

  // Declared before the paths, so it is constructed first and the path initializers can use it.
  TTestFolder folder_;
  std::string first_ = folder_ / "first.exp";
  std::string same_ = folder_ / "same.exp";
  std::string other_ = folder_ / "other.exp";
};

// The four cases are as follows. Identical files exit 0 with a zero-difference count line.
// Differing files exit 1 with nothing on stderr, because a difference is not an error. A missing
// file exits 2 with its path in the message. A single argument exits 2 with the callback's own
// message.
TEST_F(DiffCommandTest, ExitCodesFollowDiff) {
  TCommandResult result = RunCli("diff " + first_ + " " + same_);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "First   " + first_ + "\nSecond  " + same_ +
                            "\nTable 0: CLIENTS  equal 3  different 0  only-first 0  "
                            "only-second 0\n");
  result = RunCli("diff " + first_ + " " + other_);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "");
  result = RunCli("diff " + first_ + " " + folder_ / "missing.exp");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(folder_ / "missing.exp"), std::string::npos) << result.err;
  result = RunCli("diff " + first_);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "quillomar: diff needs two export files: quillomar diff FIRST SECOND\n");
}

// Row indices are zero-based: Bob is row 1 of first and Rob is row 1 of other. For ONLY_SECOND the
// first column is empty, so valueWidth is 0 and the ID and NAME values line up after seven and
// five spaces.
TEST_F(DiffCommandTest, RowsAreShownSideBySide) {
  TCommandResult result = RunCli("diff --rows " + first_ + " " + other_);
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.out, "First   " + first_ + "\nSecond  " + other_ +
                            "\nTable 0: CLIENTS  equal 1  different 1  only-first 1  "
                            "only-second 1\n"
                            "  DIFFERENT  first row 1  second row 1\n"
                            "    ID    2     2\n"
                            "    NAME  Bob | Rob\n"
                            "  ONLY_FIRST  first row 2\n"
                            "    ID    3\n"
                            "    NAME  Cid\n"
                            "  ONLY_SECOND  second row 2\n"
                            "    ID       4\n"
                            "    NAME     Dan\n");
}

TEST_F(DiffCommandTest, JsonCountsAndRows) {
  TCommandResult result = RunCli("diff --json --rows " + first_ + " " + other_);
  ASSERT_EQ(result.exitCode, 1) << result.err;
  nlohmann::json json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["First"], first_);
  EXPECT_EQ(json["Second"], other_);
  EXPECT_EQ(json["Same"], false);
  const nlohmann::json& table = json["Tables"][0];
  EXPECT_EQ(table["TableName"], "CLIENTS");
  EXPECT_EQ(table["Equal"], 1);
  EXPECT_EQ(table["Different"], 1);
  EXPECT_EQ(table["OnlyFirst"], 1);
  EXPECT_EQ(table["OnlySecond"], 1);
  EXPECT_EQ(table["Fields"], nlohmann::json({"ID", "NAME"}));
  // An absent side shows up twice as null: once as its row index and once as its values.
  EXPECT_EQ(table["Rows"], nlohmann::json::parse(R"([
    {"State": "DIFFERENT", "FirstRow": 1, "SecondRow": 1,
     "First": ["2", "Bob"], "Second": ["2", "Rob"]},
    {"State": "ONLY_FIRST", "FirstRow": 2, "SecondRow": null,
     "First": ["3", "Cid"], "Second": null},
    {"State": "ONLY_SECOND", "FirstRow": null, "SecondRow": 2,
     "First": null, "Second": ["4", "Dan"]}])"));

  result = RunCli("diff --json " + first_ + " " + same_);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["Same"], true);
  // Without --rows, the table entry carries counts only.
  EXPECT_FALSE(json["Tables"][0].contains("Rows"));
}

}  // namespace
}  // namespace Quillomar::Cli
