/*
 * Tests the transfer parameter classes: their defaults and element names, and a full save, load
 * and Assign round trip that must reproduce identical text. It also tests the name-based helpers
 * for key membership, excluded fields and storage type codes.
 */
#include "container/transfer_params.h"

#include <gtest/gtest.h>

namespace Quillomar {
namespace {

// Appends a field to the table's list and returns it so the caller can set further properties; the
// type defaults to STRING, as in the class itself.
TFieldParams& AddField(TTableParams& table, const std::string& name,
                       TFieldType type = TFieldType::STRING) {
  TFieldParams& field = table.Fields.Add();
  field.FieldName = name;
  field.FieldType = type;
  return field;
}

TEST(TransferParams, DefaultsAndElementNames) {
  TTableParams table;
  EXPECT_EQ(table.NodeName(), "Table");
  EXPECT_EQ(table.PrimaryKey.NodeName(), "PrimaryKey");
  // The primary key's constructor sets PRIMARY, while a plain constraint keeps NONE.
  EXPECT_EQ(table.PrimaryKey.ConstraintType, TConstraintType::PRIMARY);
  TConstraintParams constraint;
  EXPECT_EQ(constraint.NodeName(), "Constraint");
  EXPECT_EQ(constraint.ConstraintType, TConstraintType::NONE);
  TFieldParams field;
  EXPECT_EQ(field.NodeName(), "Field");
  EXPECT_EQ(field.FieldType, TFieldType::STRING);
  EXPECT_EQ(field.CheckType, TCheckType::NONE);
}

TEST(TransferParams, EveryPropertySurvivesSaveAndLoad) {
  TTableParams table;
  table.Target = "CLIENTS";
  table.EditTarget = "CLIENTS_EDIT";
  table.Alias = "Clients";
  table.Source = "select * from clients where cn > :CN";
  table.TargetSchema = "T_SCHEMA";
  table.SourceSchema = "S_SCHEMA";
  table.SourcePre = "begin null; end;";
  table.SourcePost = "update x set y = 1";
  table.TargetPre = "delete from tmp";
  table.TargetPost = "commit";
  table.SplitRows = true;
  table.NoDelete = true;
  table.EnableEditTarget = true;
  TFieldParams& id = AddField(table, "ID", TFieldType::NUMBER);
  id.TargetType = TFieldType::NUMBER;
  id.CheckType = TCheckType::EMITENT_ID;
  id.FieldSize = 22;
  id.FieldPrecision = 10;
  id.FieldScale = 2;
  id.Nullable = true;
  TFieldParams& code = AddField(table, "CODE", TFieldType::CHAR);
  code.TargetType = TFieldType::CHAR;
  code.Alias = "Code";
  table.PrimaryKey.ConstraintName = "PK_CLIENTS";
  table.PrimaryKey.Fields.Add().FieldName = "ID";

  // Saving the loaded copy must give the same text byte for byte, which shows that a load drops or
  // changes no property; the checks below then spot-check single values.
  std::string xml = table.SaveToString();
  TTableParams loaded;
  loaded.LoadFromString(xml);
  EXPECT_EQ(loaded.SaveToString(), xml);
  EXPECT_EQ(loaded.EditTarget, "CLIENTS_EDIT");
  EXPECT_EQ(loaded.SourcePre, "begin null; end;");
  EXPECT_TRUE(loaded.SplitRows);
  EXPECT_TRUE(loaded.EnableEditTarget);
  ASSERT_EQ(loaded.Fields.Count(), 2u);
  EXPECT_EQ(loaded.Fields[0].CheckType, TCheckType::EMITENT_ID);
  EXPECT_EQ(loaded.Fields[0].FieldScale, 2);
  EXPECT_EQ(loaded.Fields[1].FieldType, TFieldType::CHAR);
  EXPECT_EQ(loaded.PrimaryKey.ConstraintName, "PK_CLIENTS");
  EXPECT_EQ(loaded.PrimaryKey.ConstraintType, TConstraintType::PRIMARY);
  ASSERT_EQ(loaded.PrimaryKey.Fields.Count(), 1u);

  // Enumerations are stored by member name.
  EXPECT_NE(xml.find("FieldType=\"CHAR\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("CheckType=\"EMITENT_ID\""), std::string::npos) << xml;
  // The key is written as its own PrimaryKey element rather than a generic Constraint.
  EXPECT_NE(xml.find("<PrimaryKey"), std::string::npos) << xml;

  TTableParams copy;
  // Assign from the loaded table must also reproduce the original text.
  copy.Assign(loaded);
  EXPECT_EQ(copy.SaveToString(), xml);
}

TEST(TransferParams, KeyMembershipComparesWithTheUpperCasedFieldNameExactly) {
  TTableParams table;
  TFieldParams& id = AddField(table, "id");
  TFieldParams& name = AddField(table, "Name");
  TFieldParams& code = AddField(table, "CODE");
  table.PrimaryKey.Fields.Add().FieldName = "ID";
  table.PrimaryKey.Fields.Add().FieldName = "name";  // lower case: never matches
  // Field "id" is upper-cased to "ID" and matches; "Name" becomes "NAME", which differs from the
  // key entry "name"; "CODE" has no key entry at all.
  EXPECT_TRUE(IsKeyField(table, id));
  EXPECT_FALSE(IsKeyField(table, name));
  EXPECT_FALSE(IsKeyField(table, code));
}

TEST(TransferParams, ExcludedFieldsAreRecognisedByTheirUpperCasedPrefix) {
  TFieldParams field;
  for (const char* name : {"EXCL$ROWNUM", "excl$helper", "Excl$X", "EXCL$"}) {
    field.FieldName = name;
    EXPECT_TRUE(IsExcludedField(field)) << name;
  }
  // "EXCL" and "EXCLUDED" lack the dollar sign, "X_EXCL$" holds the prefix only in the middle, and
  // the empty name is shorter than the prefix.
  for (const char* name : {"EXCL", "EXCLUDED", "X_EXCL$", "", "ID"}) {
    field.FieldName = name;
    EXPECT_FALSE(IsExcludedField(field)) << name;
  }
}

TEST(TransferParams, CharIsStoredAsText) {
  // The codes are the enumeration ordinals; only CHAR is changed, to STRING's 0.
  EXPECT_EQ(StorageTypeOf(TFieldType::STRING), 0);
  EXPECT_EQ(StorageTypeOf(TFieldType::NUMBER), 1);
  EXPECT_EQ(StorageTypeOf(TFieldType::DATETIME), 2);
  EXPECT_EQ(StorageTypeOf(TFieldType::RAW), 3);
  EXPECT_EQ(StorageTypeOf(TFieldType::CHAR), 0);
}

}  // namespace
}  // namespace Quillomar
