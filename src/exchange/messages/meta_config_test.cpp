/*
 * Tests that each meta configuration section keeps its own element through XML and Assign, and
 * that a fresh object saves empty sections. It also checks that CodePage is optional with a
 * default and that a signed file still loads. Version labels are compared either with a supplied
 * reader or with the data module's query for each role. FillSample gives each export section one
 * table named by its index, so a swap between sections would show.
 */
#include "exchange/messages/meta_config.h"

#include <gtest/gtest.h>

#include "crypto/signers.h"
#include "db/dmodule.h"
#include "db/site_schema.h"
#include "db/sql/test_databases.h"
#include "exchange/messages/version_check.h"

namespace Quillomar {
namespace {

void FillSample(TMetaConfig& meta) {
  meta.Version = 3;
  meta.GUID = "{11111111-2222-3333-4444-555555555555}";
  meta.VersionControl.OC.Version = "5.1";
  meta.VersionControl.AS.Version = "7.0";
  // The sections are reached through their base class so one loop fills them alike; index i marks
  // which section a table came from.
  TExportParams* sections[] = {&meta.ClientFullParams, &meta.ClientDiffParams,
                               &meta.ServerFullParams, &meta.ServerDiffParams};
  for (size_t i = 0; i < 4; ++i) {
    TTableParams& table = sections[i]->Tables.Add();
    table.Target = "TABLE_" + std::to_string(i);
    table.Source = "select * from source_" + std::to_string(i);
    table.Fields.Add().FieldName = "ID";
    table.PrimaryKey.Fields.Add().FieldName = "ID";
  }
  meta.CaptureParams.Tables.Add().Target = "CAPTURED";
}

TEST(MetaConfig, SectionsKeepTheirOwnElementsThroughXml) {
  TMetaConfig meta;
  FillSample(meta);
  std::string xml = meta.SaveToString();
  for (const char* element :
       {"<VersionControl", "<OC ", "<AS ", "<CaptureParams", "<ClientFullParams",
        "<ClientDiffParams", "<ServerFullParams", "<ServerDiffParams"})
    EXPECT_NE(xml.find(element), std::string::npos) << element;

  TMetaConfig loaded;
  loaded.LoadFromString(xml);
  EXPECT_EQ(loaded.Version, 3);
  EXPECT_EQ(loaded.VersionControl.OC.Version, "5.1");
  EXPECT_EQ(loaded.VersionControl.AS.Version, "7.0");
  EXPECT_EQ(loaded.ClientFullParams.Tables[0].Target, "TABLE_0");
  EXPECT_EQ(loaded.ClientDiffParams.Tables[0].Target, "TABLE_1");
  EXPECT_EQ(loaded.ServerFullParams.Tables[0].Target, "TABLE_2");
  EXPECT_EQ(loaded.ServerDiffParams.Tables[0].Target, "TABLE_3");
  EXPECT_EQ(loaded.CaptureParams.Tables[0].Target, "CAPTURED");
  // Saving the loaded object again must give identical XML.
  EXPECT_EQ(loaded.SaveToString(), xml);

  TMetaConfig copy;
  copy.Assign(loaded);
  EXPECT_EQ(copy.SaveToString(), xml);
}

TEST(MetaConfig, FreshObjectHasEmptySections) {
  TMetaConfig meta;
  EXPECT_EQ(meta.Version, 0);
  EXPECT_TRUE(meta.GUID.empty());
  EXPECT_TRUE(meta.ClientDiffParams.Tables.Empty());
  TMetaConfig loaded;
  // Empty sections must survive a round trip as well.
  loaded.LoadFromString(meta.SaveToString());
  EXPECT_TRUE(loaded.ServerDiffParams.Tables.Empty());
}

TEST(MetaConfig, CodePageIsOptionalAndDefaultsToWindows1251) {
  TMetaConfig meta;
  FillSample(meta);
  EXPECT_EQ(meta.EffectiveCodePage(), "windows-1251");
  std::string xml = meta.SaveToString();
  // Unset, it is not written: files of sites that do not know it stay as they were.
  EXPECT_EQ(xml.find("CodePage"), std::string::npos) << xml;

  // Any non-empty name is kept as given; the default applies only when the value is empty.
  meta.CodePage = "CP1252";
  TMetaConfig loaded;
  loaded.LoadFromString(meta.SaveToString());
  EXPECT_EQ(loaded.CodePage, "CP1252");
  EXPECT_EQ(loaded.EffectiveCodePage(), "CP1252");

  TMetaConfig empty;
  // An attribute that is present but empty counts as unset.
  empty.LoadFromString(R"(<MetaConfig Version="1" CodePage=""/>)");
  EXPECT_EQ(empty.EffectiveCodePage(), "windows-1251");
}

TEST(MetaConfig, SignedMetaFileStillLoadsAsXml) {
  TCryptoProvider provider;
  TPrivateKey authority(provider);
  authority.Generate();
  TMetaConfig meta;
  FillSample(meta);
  std::string signedText = SignEmbedded(provider, authority, meta.SaveToString());
  TMetaConfig loaded;
  // Loaded without verification, so this shows only that the embedded signature does not stop
  // parsing.
  loaded.LoadFromString(signedText);
  EXPECT_EQ(loaded.ClientDiffParams.Tables[0].Target, "TABLE_1");
}

TEST(VersionLabel, EmptyLabelNeverAsksTheDatabase) {
  TMetaConfig meta;
  FillSample(meta);
  // With the client label cleared, the check must skip the reader and count as a match.
  meta.VersionControl.OC.Version.clear();
  int asked = 0;
  // Counts its calls, so the test can prove when the reader is consulted.
  auto read = [&] {
    ++asked;
    return std::string("5.1");
  };
  TVersionLabelCheck client = CheckVersionLabel(meta, TReplicationRole::CLIENT, read);
  EXPECT_FALSE(client.Consulted);
  EXPECT_TRUE(client.Matches);
  EXPECT_EQ(asked, 0);
  // The server reads its own label, which is set.
  TVersionLabelCheck server = CheckVersionLabel(meta, TReplicationRole::SERVER, read);
  EXPECT_TRUE(server.Consulted);
  EXPECT_EQ(server.Label, "7.0");
  // The server label 7.0 against a reader that returns 5.1 gives no match.
  EXPECT_FALSE(server.Matches);
  EXPECT_EQ(asked, 1);
}

TEST(VersionLabel, ComparesWithTheDataModulesQueryOfTheRole) {
  Testing::TSQLiteTestDatabase database;
  TDbSession session;
  session.Connect("", "", database.Identifier());
  // The installed site's database version reads back as 5.1, as the checks below show.
  InstallSiteSchema(session, 7, 1, std::string("5.1"));
  session.Commit();
  TDM dm;
  TMetaConfig meta;
  FillSample(meta);  // OC 5.1, AS 7.0

  // Both roles read the same database here, so the client (OC 5.1) matches and the server (AS 7.0)
  // does not.
  TVersionLabelCheck client = CheckVersionLabel(meta, TReplicationRole::CLIENT, dm, session);
  EXPECT_TRUE(client.Consulted);
  EXPECT_EQ(client.DatabaseVersion, "5.1");
  EXPECT_TRUE(client.Matches);

  TVersionLabelCheck server = CheckVersionLabel(meta, TReplicationRole::SERVER, dm, session);
  EXPECT_EQ(server.DatabaseVersion, "5.1");
  EXPECT_FALSE(server.Matches);
}

}  // namespace
}  // namespace Quillomar
