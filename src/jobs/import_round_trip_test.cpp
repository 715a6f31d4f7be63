// The reference deployment carried from one database to the other kind: an
// export made by the exporter from SQLite is imported into PostgreSQL and
// the other way round, and the tables come out equal.

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/signers.h"
#include "db/deploy_text.h"
#include "db/dmodule.h"
#include "db/sample_deployment.h"
#include "db/site_schema.h"
#include "db/sql/test_databases.h"
#include "exchange/messages/verified_meta.h"
#include "jobs/exporter.h"
#include "jobs/import_test_support.h"
#include "jobs/importer.h"
#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

const std::string kKeys = QM_SOURCE_DIR "/src/crypto/keys/";
// Only these three tables are compared between source and target.
const std::vector<std::string> kTables = {"T_CUSTOMER", "T_ACCOUNT", "T_PAYMENT"};

// A value as SQLite keeps it: a number with a fraction, or too long for 64
// bits, becomes a double.
std::string AsSQLiteHoldsIt(const std::string& value) {
  // A value counts as a number when it is non-empty and made only of digits, '-' and '.'. A number
  // without '.' of at most 18 characters stays as it is, e.g. "12". Values such as "1.01" or the
  // 38-digit reference go through a double and back to canonical decimal text.
  bool number = !value.empty() && value.find_first_not_of("-0123456789.") == std::string::npos;
  if (!number || (value.size() <= 18 && value.find('.') == std::string::npos)) return value;
  return Testing::CanonicalDecimal(FloatToDecimalText(std::stod(value)));
}

std::vector<std::string> AsSQLiteHoldsThem(const std::vector<std::string>& rows) {
  std::vector<std::string> result;
  for (const std::string& row : rows) {
    std::string mapped;
    size_t start = 0;
    while (true) {
      size_t end = row.find('|', start);
      // Fields are split on '|'. For the last field, end is npos and substr takes the rest of the
      // row.
      mapped += AsSQLiteHoldsIt(row.substr(start, end - start));
      if (end == std::string::npos) break;
      mapped += "|";
      start = end + 1;
    }
    result.push_back(mapped);
  }
  return result;
}

class ImportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(postgresql_);
    TPrivateKey signer(provider_);
    signer.LoadFromFile(kKeys + "test-authority.key");
    authorityKey_.LoadFromFile(kKeys + "test-authority.pub");
    metaFile_.Path = folder_ / "metaconfig.met";
    // The meta config is signed with the test authority's private key, then loaded through
    // verification against the matching public key.
    metaFile_.Content =
        SignEmbedded(provider_, signer, ReadWholeFile(QM_SOURCE_DIR "/deploy/metaconfig.xml"));
    LoadVerifiedMetaConfig(meta_, metaFile_.Content, metaFile_.Path, provider_, authorityKey_);
    // Issuer 12 and branch 3 match the site schema installed on both sides and the export
    // descriptor.
    homeDir_.EmitentID = 12;
    homeDir_.FilialID = 3;
    homeDir_.ClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    homeDir_.Path = folder_.Path();
    // The work, pending and inbox folders are created before any test runs.
    for (const std::string& path :
         {homeDir_.WorkFolder(), homeDir_.PendingFolder(), homeDir_.InboxFolder()})
      ForceDirectories(path);
  }

  // The deployment with its sample rows, a photo longer than 256 bytes and a
  // 38-digit reference.
  void FillSource(TDbSession& session) {
    bool pg = session.Dialect().Backend() == TDbBackend::POSTGRESQL;
    TDbTransaction transaction(session);
    InstallSiteSchema(session, 12, 3, "5.13.0");
    InstallSampleDeployment(session);
    std::string photo;
    // Seven is coprime to sixteen, so the 1000 characters cycle through all sixteen hex digits;
    // doubled, the 2000 hex digits make 1000 bytes.
    for (int i = 0; i < 1000; ++i) photo += "0123456789ABCDEF"[(i * 7) % 16];
    photo += photo;  // 1000 bytes
    // PostgreSQL takes a '\x' bytea literal, and SQLite takes an X'' blob literal.
    std::string literal = pg ? "'\\x" + photo + "'::bytea" : "X'" + photo + "'";
    // Adds a customer with the large photo, and a payment with the 1.01 amount and the 38-digit
    // reference.
    session.ExecuteScript(
        "INSERT INTO \"T_CUSTOMER\" VALUES (9, 'BIG', 'Сидоров «Большое фото» № 9', NULL, "
        "'2024-04-01 10:00:00', " +
        literal +
        ");"
        "INSERT INTO \"T_PAYMENT\" VALUES (9, 2, 1.01, '2024-04-02 11:00:00', "
        "'Проверка точности', 98765432109876543210987654321098765432)");
    transaction.Commit();
  }

  void PrepareTarget(TDbSession& session) {
    bool pg = session.Dialect().Backend() == TDbBackend::POSTGRESQL;
    TDbTransaction transaction(session);
    // The target gets the schemas but no sample rows, so every row it ends up with comes from the
    // import.
    InstallSiteSchema(session, 12, 3, "5.13.0");
    session.ExecuteScript(pg ? kPostgreSQLSampleSchemaText : kSQLiteSampleSchemaText);
    transaction.Commit();
  }

  // A full export of every row, imported into the target.
  void Carry(const std::string& from, const std::string& to) {
    // The exporter and importer reach their databases through a profile whose SID is the test
    // database identifier.
    TProfile source;
    source.Database.SID = from;
    TExporter exporter(source, TExportSide::SERVER);
    exporter.MetaLoader = [&](TMetaConfig& loaded, std::string_view content,
                              const std::string& name) {
      LoadVerifiedMetaConfig(loaded, content, name, provider_, authorityKey_);
    };
    TExportFile descriptor;
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    descriptor.Type = TExportType::FULL;
    // A period as stored (a bias is given), which SQLite compares as text.
    descriptor.GMTBias = -180;
    descriptor.FilterDateFrom = EncodeDate(2000, 1, 1);
    descriptor.FilterDateTo = EncodeDate(2099, 12, 31);
    descriptor.ExportID = "0123456789ABCDEF0123456789ABCDEF";
    TClientFullParams params;
    params.Assign(meta_.ClientFullParams);
    exporter.Export(descriptor, metaFile_, homeDir_, params);
    // The data file is moved from the pending folder to the inbox folder before Import runs.
    std::rename(JoinPath(homeDir_.PendingFolder(), descriptor.DataFileName()).c_str(),
                JoinPath(homeDir_.InboxFolder(), descriptor.DataFileName()).c_str());

    TProfile target;
    target.Database.SID = to;
    TImporter importer(target);
    importer.CodePage = meta_.EffectiveCodePage();
    importer.Import(descriptor, homeDir_, "5.13.0", meta_.ClientFullParams);
    // Import reports its result through the descriptor's Status.
    EXPECT_EQ(descriptor.Status, TExportStatus::SUCCESS);
  }

  std::vector<std::string> Rows(TDbSession& session, const std::string& table) {
    // Ordering by ID lets source and target be compared row by row.
    std::vector<std::string> rows =
        Testing::QueryRows(session, "SELECT * FROM \"" + table + "\" ORDER BY \"ID\"");
    session.Commit();
    return rows;
  }

  // Every applied change is marked as replicated, so none goes back.
  void ExpectOnlyReplicatedChanges(TDbSession& session) {
    for (const char* log : {"QMC_CUSTOMER", "QMC_ACCOUNT", "QMC_PAYMENT"}) {
      SCOPED_TRACE(log);
      // No row may carry a flag other than 1. The count is then 0, and SUM over no rows is NULL,
      // giving "0|NULL".
      EXPECT_EQ(Testing::QueryRows(session, std::string("SELECT COUNT(*), SUM(\"QM_ROW_FLAG\") "
                                                        "FROM \"") +
                                                log + "\" WHERE \"QM_ROW_FLAG\" <> 1"),
                std::vector<std::string>{"0|NULL"});
    }
    session.Commit();
  }

  Testing::TSQLiteTestDatabase sqlite_;
  Testing::TPostgreSQLTestDatabase postgresql_;
  TTestFolder folder_;
  THomeDirConfig homeDir_;
  TCryptoProvider provider_;
  TPublicKey authorityKey_{provider_};
  TMetaFileContent metaFile_;
  TMetaConfig meta_;
};

TEST_F(ImportRoundTrip, FromSQLiteToPostgreSQLTheTablesComeOutEqual) {
  TDbSession source, target;
  source.Connect("", "", sqlite_.Identifier());
  target.Connect("", "", postgresql_.Identifier());
  FillSource(source);
  PrepareTarget(target);
  Carry(sqlite_.Identifier(), postgresql_.Identifier());
  for (const std::string& table : kTables) {
    SCOPED_TRACE(table);
    std::vector<std::string> rows = Rows(source, table);
    // At least three rows are required, so two equal empty tables cannot pass.
    EXPECT_GE(rows.size(), 3u);
    EXPECT_EQ(Rows(target, table), rows);
  }
  ExpectOnlyReplicatedChanges(target);
}

// Both directions run the same steps; only the mapping of the expected rows differs.
TEST_F(ImportRoundTrip, FromPostgreSQLToSQLiteTheTablesComeOutEqual) {
  TDbSession source, target;
  source.Connect("", "", postgresql_.Identifier());
  target.Connect("", "", sqlite_.Identifier());
  FillSource(source);
  PrepareTarget(target);
  Carry(postgresql_.Identifier(), sqlite_.Identifier());
  for (const std::string& table : kTables) {
    SCOPED_TRACE(table);
    std::vector<std::string> rows = Rows(source, table);
    EXPECT_GE(rows.size(), 3u);
    // SQLite keeps fractional and long numbers as doubles, so the expected source rows are mapped
    // the same way first.
    EXPECT_EQ(Rows(target, table), AsSQLiteHoldsThem(rows));
  }
  // The 38-digit reference left PostgreSQL with all its digits.
  EXPECT_EQ(Testing::QueryRows(source, "SELECT \"REFERENCE\" FROM \"T_PAYMENT\" WHERE \"ID\" = 9"),
            std::vector<std::string>{"98765432109876543210987654321098765432"});
  ExpectOnlyReplicatedChanges(target);
}

}  // namespace
}  // namespace Quillomar
