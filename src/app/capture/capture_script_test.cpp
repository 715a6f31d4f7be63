/*
 * Unit tests for the text builders of the capture scripts: each builds a TTableParams with
 * AddCapturedField and compares the generated SQL, or the exception message, with fixed strings.
 * They cover the column clause of every type in both dialects, the table script with and without a
 * key, the short name, the key lists filled into the PostgreSQL template, the refusals of
 * CaptureScript and the dialect names. No database is opened; only text is compared.
 */
#include "app/capture/capture_script.h"

#include <gtest/gtest.h>

#include "app/capture/capture_fields_for_tests.h"

namespace Quillomar {
namespace {

using Testing::AddCapturedField;

TEST(CaptureScript, ColumnClausesFollowTypeSizeAndScale) {
  // The NUMBER cases show both branches of the length rule: a nonzero scale or precision gives the
  // pair, even NUMERIC(0,2), and only both at zero fall back to the size.
  struct TCase {
    TFieldType Type;
    int32_t Size, Precision, Scale;
    bool Nullable;
    TScriptDialect Dialect;
    const char* Expected;
  } cases[] = {
      {TFieldType::STRING, 40, 0, 0, true, TScriptDialect::SQLITE, R"("F" VARCHAR(40) NULL)"},
      {TFieldType::CHAR, 3, 0, 0, false, TScriptDialect::POSTGRESQL, R"("F" CHAR(3) NOT NULL)"},
      {TFieldType::NUMBER, 22, 0, 2, false, TScriptDialect::SQLITE, R"("F" NUMERIC(0,2) NOT NULL)"},
      {TFieldType::NUMBER, 10, 0, 0, false, TScriptDialect::SQLITE, R"("F" NUMERIC(10) NOT NULL)"},
      {TFieldType::NUMBER, 22, 38, 0, true, TScriptDialect::POSTGRESQL,
       R"("F" NUMERIC(38,0) NULL)"},
      {TFieldType::DATETIME, 8, 0, 0, false, TScriptDialect::SQLITE, R"("F" DATETIME NOT NULL)"},
      {TFieldType::DATETIME, 8, 0, 0, true, TScriptDialect::POSTGRESQL, R"("F" TIMESTAMP NULL)"},
      {TFieldType::RAW, 16, 0, 0, true, TScriptDialect::SQLITE, R"("F" BLOB NULL)"},
      {TFieldType::RAW, 16, 0, 0, false, TScriptDialect::POSTGRESQL, R"("F" BYTEA NOT NULL)"},
  };
  for (const TCase& c : cases) {
    // A fresh table per case: the returned field reference points into this table and is used only
    // while it lives.
    TTableParams table;
    const TFieldParams& field =
        AddCapturedField(table, "F", c.Type, c.Size, c.Precision, c.Scale, c.Nullable);
    EXPECT_EQ(ColumnClause(field, c.Dialect), c.Expected);
  }
}

TEST(CaptureScript, AFieldTypeOutsideTheFiveFailsNamingIt) {
  try {
    // 7 lies outside the five field types, so the switch falls through to the throw.
    ColumnTypeName(static_cast<TFieldType>(7), TScriptDialect::SQLITE);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No column type for field type 7");
  }
}

TEST(CaptureScript, TheTableScriptListsFieldsThenTheKey) {
  TTableParams table;
  table.Target = "T_ITEM";
  AddCapturedField(table, "ID", TFieldType::NUMBER, 10, 0, 0, false);
  AddCapturedField(table, "NAME", TFieldType::STRING, 40, 0, 0, true);
  table.PrimaryKey.ConstraintName = "PK_ITEM";
  table.PrimaryKey.Fields.Add().FieldName = "ID";
  EXPECT_EQ(TableScript(table, TScriptDialect::POSTGRESQL),
            "CREATE TABLE IF NOT EXISTS \"T_ITEM\" (\n"
            "  \"ID\" NUMERIC(10) NOT NULL,\n"
            "  \"NAME\" VARCHAR(40) NULL,\n"
            "  CONSTRAINT \"PK_ITEM\" PRIMARY KEY (\"ID\")\n"
            ");\n");
}

// Without a key the capture text is still produced, with empty key lists: the log gets "PRIMARY
// KEY ()", the SQLite update trigger "WHEN NOT ()", and QM_ROW_FLAG becomes the log's first
// column. Only the text is checked, not whether it runs.
TEST(CaptureScript, ATableWithoutKeyGetsNoKeyClauseAndEmptyKeyLists) {
  TTableParams table;
  table.Target = "LOOSE";
  table.Source = "QMC_LOOSE";
  AddCapturedField(table, "V", TFieldType::STRING, 5, 0, 0, true);
  EXPECT_EQ(TableScript(table, TScriptDialect::SQLITE),
            "CREATE TABLE IF NOT EXISTS \"LOOSE\" (\n  \"V\" VARCHAR(5) NULL\n);\n");
  std::string capture = CaptureScript(table, TScriptDialect::SQLITE);
  EXPECT_NE(capture.find("PRIMARY KEY ()"), std::string::npos);
  EXPECT_NE(capture.find("WHEN NOT ()"), std::string::npos);
  EXPECT_NE(capture.find("CREATE TABLE IF NOT EXISTS \"QMC_LOOSE\" (\n  \"QM_ROW_FLAG\""),
            std::string::npos);
}

TEST(CaptureScript, TheShortNameDropsTheFirstTablePrefixOnly) {
  EXPECT_EQ(CaptureShortName("T_CUSTOMER"), "CUSTOMER");
  // The "T_" in the middle is the one removed, since it is the first.
  EXPECT_EQ(CaptureShortName("ACCT_T_X"), "ACCT_X");
  EXPECT_EQ(CaptureShortName("CUSTOMER"), "CUSTOMER");
}

TEST(CaptureScript, KeyListsNameEveryKeyFieldInOrder) {
  TTableParams table;
  table.Target = "T_LINE";
  table.Source = "QMC_LINE";
  AddCapturedField(table, "DOC", TFieldType::NUMBER, 10, 0, 0, false);
  AddCapturedField(table, "NO", TFieldType::CHAR, 2, 0, 0, true);
  table.PrimaryKey.Fields.Add().FieldName = "DOC";
  table.PrimaryKey.Fields.Add().FieldName = "NO";
  std::string capture = CaptureScript(table, TScriptDialect::POSTGRESQL);
  // NO is declared nullable yet must appear NOT NULL in the log; the fragments also check key
  // order in every list and the trigger name built from the short name LINE.
  for (const char* part :
       {"  \"DOC\" NUMERIC(10) NOT NULL,\n  \"NO\" CHAR(2) NOT NULL,\n  \"QM_ROW_FLAG\"",
        "PRIMARY KEY (\"DOC\", \"NO\")", "VALUES (NEW.\"DOC\", NEW.\"NO\")",
        "VALUES (OLD.\"DOC\", OLD.\"NO\")", "WHERE \"DOC\" = NEW.\"DOC\" AND \"NO\" = NEW.\"NO\";",
        "WHERE \"DOC\" = OLD.\"DOC\" AND \"NO\" = OLD.\"NO\";",
        "ELSIF NEW.\"DOC\" <> OLD.\"DOC\" OR NEW.\"NO\" <> OLD.\"NO\" THEN",
        "CREATE TRIGGER \"QMT_LINE\" AFTER INSERT OR UPDATE OR DELETE ON \"T_LINE\""})
    EXPECT_NE(capture.find(part), std::string::npos) << part;
  // No '%' left means every placeholder of the template was replaced.
  EXPECT_EQ(capture.find('%'), std::string::npos);
}

TEST(CaptureScript, ACaptureNeedsALogTableAndDeclaredKeyFields) {
  struct TCase {
    const char* Source;
    const char* Key;
    const char* Message;
  } cases[] = {
      {"", "ID", "The capture of table \"T_X\" names no change-log table in its Source"},
      {"QMC_X", "CODE", "The key field \"CODE\" of table \"T_X\" is not one of the table's fields"},
      {"QMC_X", "QM_DELETE_CHANGE",
       "The key field \"QM_DELETE_CHANGE\" of table \"T_X\" has the name of a change-log column"},
  };
  for (const TCase& c : cases) {
    TTableParams table;
    table.Target = "T_X";
    table.Source = c.Source;
    AddCapturedField(table, "ID", TFieldType::NUMBER, 10, 0, 0, false);
    // A field named QM_DELETE_CHANGE is declared, so the third case fails on the name check rather
    // than on a missing field.
    AddCapturedField(table, "QM_DELETE_CHANGE", TFieldType::NUMBER, 10, 0, 0, false);
    table.PrimaryKey.Fields.Add().FieldName = c.Key;
    try {
      CaptureScript(table, TScriptDialect::SQLITE);
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the next case, and names the key that
      // passed.
      ADD_FAILURE() << c.Key;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
  }
}

TEST(CaptureScript, DialectNamesAreSqliteAndPostgresql) {
  EXPECT_EQ(ScriptDialectFromName("sqlite"), TScriptDialect::SQLITE);
  EXPECT_EQ(ScriptDialectFromName("postgresql"), TScriptDialect::POSTGRESQL);
  try {
    ScriptDialectFromName("oracle");
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown SQL dialect \"oracle\"; use \"sqlite\" or \"postgresql\"");
  }
}

}  // namespace
}  // namespace Quillomar
