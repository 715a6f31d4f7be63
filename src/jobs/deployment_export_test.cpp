// The reference deployment exported end to end: the sample installed as
// `db init --with-sample` installs it, the signed meta configuration, local
// and replicated changes, and the export files read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "archive/test_time_zone.h"
#include "container/advreader.h"
#include "container/oracle_number.h"
#include "crypto/crypto.h"
#include "crypto/signers.h"
#include "db/dmodule.h"
#include "db/sample_deployment.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "exchange/messages/verified_meta.h"
#include "jobs/exporter.h"
#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

const std::string kKeys = QM_SOURCE_DIR "/src/crypto/keys/";

// One value as text: numbers exactly, everything else as the viewer shows it.
std::string ValueText(TTableReader& table, size_t field) {
  if (table.FieldType(field) != kStorageNumber) return table.FieldAsText(field);
  TOraNumber number = table.FieldNumber(field);
  return IsNullNumber(number.data()) ? "NULL" : NumberToText(number.data());
}

using TFileRows = std::map<std::string, std::vector<std::string>>;

// Table name -> its rows as "kind:value|value|...".
TFileRows FileRows(const std::string& path) {
  TAdvancedReader reader(path, TCodePage::Windows1251());
  TFileRows tables;
  for (size_t t = 0; t < reader.TableCount(); ++t) {
    TTableReader& table = reader.Table(t);
    std::vector<std::string>& rows = tables[StoredName(table.Header().TableName)];
    for (uint64_t r = 0; r < table.RowCount(); ++r) {
      table.SetRow(r);
      std::string row = std::to_string(table.Row()->Kind()) + ":";
      for (size_t f = 0; f < table.FieldCount(); ++f) row += (f ? "|" : "") + ValueText(table, f);
      rows.push_back(row);
    }
  }
  return tables;
}

// What a test needs of an export made.
struct TMadeExport {
  std::string ExportID;
  std::string DataFile;
};

// SQLite holds a number beyond 64 bits as a double: such a value (more than
// 18 digits) is compared as the double it reads back as.
TFileRows AsSQLiteHoldsThem(TFileRows tables) {
  for (auto& [name, rows] : tables)
    for (std::string& row : rows) {
      size_t start = row.find(':') + 1;
      std::string result = row.substr(0, start);
      while (start <= row.size()) {
        size_t end = std::min(row.find('|', start), row.size());
        std::string value = row.substr(start, end - start);
        if (value.size() > 18 && value.find_first_not_of("0123456789.") == std::string::npos) {
          char buffer[64];
          auto written = std::to_chars(buffer, buffer + sizeof buffer, std::stod(value));
          value.assign(buffer, written.ptr);
        }
        result += value + (end < row.size() ? "|" : "");
        start = end + 1;
      }
      row = result;
    }
  return tables;
}

template <class Database>
class DeploymentExport : public ::testing::Test {
 protected:
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    {
      TDbTransaction transaction(session_);
      InstallSiteSchema(session_, 12, 3, "1.0");
      InstallSampleDeployment(session_);
      transaction.Commit();
    }
    profile_.Database.SID = database_.Identifier();
    profile_.Replication.Role = TReplicationRole::CLIENT;
    homeDir_.EmitentID = 12;
    homeDir_.FilialID = 3;
    homeDir_.ClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    homeDir_.Path = folder_.Path();
    for (const std::string& path : {homeDir_.WorkFolder(), homeDir_.PendingFolder()})
      ForceDirectories(path);

    // Signed as the authority signs it, loaded as the sites load it.
    TPrivateKey signer(provider_);
    signer.LoadFromFile(kKeys + "test-authority.key");
    authorityKey_.LoadFromFile(kKeys + "test-authority.pub");
    metaFile_.Path = folder_ / "metaconfig.met";
    metaFile_.Content =
        SignEmbedded(provider_, signer, ReadWholeFile(QM_SOURCE_DIR "/deploy/metaconfig.xml"));
    WriteWholeFile(metaFile_.Path, metaFile_.Content);
    LoadVerifiedMetaConfig(meta_, metaFile_.Content, metaFile_.Path, provider_, authorityKey_);
  }

  // A local change, committed.
  void Run(const std::string& sql) {
    session_.ExecuteScript(sql);
    session_.Commit();
  }

  // A change applied by replication: marked in its transaction, the mark
  // cleared before the commit.
  void Replicate(const std::string& sql) {
    TDM dm;
    TDbTransaction transaction(session_);
    dm.MarkReplicatedChanges(session_);
    session_.ExecuteScript(sql);
    dm.MarkReplicatedChanges(session_, false);
    transaction.Commit();
  }

  std::string Binary(const std::string& hex) const {
    return kPostgreSQL ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
  }

  // One export registered as the export command and the cycles register it:
  // the previous export, a new identity and the committed change bound.
  TMadeExport Export(TExportParams& section, TExportType type, double from = kLowerSentinelDate,
                     double to = kUpperSentinelDate) {
    TExporter exporter(profile_, TExportSide::CLIENT);
    exporter.MetaLoader = [&](TMetaConfig& loaded, std::string_view content,
                              const std::string& name) {
      LoadVerifiedMetaConfig(loaded, content, name, provider_, authorityKey_);
    };
    TExportFile descriptor;
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    descriptor.Type = type;
    descriptor.FilterDateFrom = from;
    descriptor.FilterDateTo = to;
    exporter.ConnectSession();
    TDM dm;
    TExportFile last;
    if (dm.FindLastExport(exporter.Session(), 12, 3, last)) descriptor.PrevExportID = last.ExportID;
    descriptor.ExportID = dm.GetNewExportID(exporter.Session());
    descriptor.ChangeID = dm.GetCurrentChangeID(exporter.Session());
    exporter.Session().Commit();
    exporter.Export(descriptor, metaFile_, homeDir_, section);
    EXPECT_EQ(descriptor.Status, TExportStatus::PENDING);
    return {descriptor.ExportID, JoinPath(homeDir_.PendingFolder(), descriptor.DataFileName())};
  }

  // The file's rows; on SQLite, numbers beyond 64 bits as the doubles they are.
  TFileRows Rows(const TMadeExport& made) {
    return kPostgreSQL ? FileRows(made.DataFile) : AsSQLiteHoldsThem(FileRows(made.DataFile));
  }
  TFileRows Expected(const TFileRows& rows) { return kPostgreSQL ? rows : AsSQLiteHoldsThem(rows); }

  Database database_;
  TDbSession session_;
  TTestFolder folder_;
  TProfile profile_;
  THomeDirConfig homeDir_;
  TCryptoProvider provider_;
  TPublicKey authorityKey_{provider_};
  TMetaFileContent metaFile_;
  TMetaConfig meta_;
};

TYPED_TEST_SUITE(DeploymentExport, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(DeploymentExport, AnIncrementalExportSendsTheLocalChangesSinceThePreviousOne) {
  const TFileRows none{{"T_CUSTOMER", {}}, {"T_ACCOUNT", {}}, {"T_PAYMENT", {}}};
  TExportParams& diff = this->meta_.ClientDiffParams;
  // The sample rows came by replication: the first export sends nothing of them.
  TMadeExport first = this->Export(diff, TExportType::INCREMENTAL);
  EXPECT_EQ(this->Rows(first), none);

  // Sent by the next export, then no more.
  this->Run("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'VIP' WHERE \"ID\" = 2");
  TMadeExport second = this->Export(diff, TExportType::INCREMENTAL);
  TFileRows secondRows = none;
  secondRows["T_CUSTOMER"] = {
      "1:2|VIP|Иванов Иван Иванович|500100732259000001|2024-02-01 "
      "12:00:00|NULL"};
  EXPECT_EQ(this->Rows(second), secondRows);

  this->Run(
      "INSERT INTO \"T_CUSTOMER\" VALUES (4, 'NEW', 'ЗАО «Вектор» № 7', "
      "123456789012345678, '2024-04-01 10:00:00', " +
      this->Binary("CAFE00") + ")");
  this->Run("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'ООО «Ромашка-Плюс»' WHERE \"ID\" = 1");
  this->Run("UPDATE \"T_ACCOUNT\" SET \"BALANCE\" = 84312.41 WHERE \"ID\" = 3");
  this->Run("DELETE FROM \"T_ACCOUNT\" WHERE \"ID\" = 4");
  this->Run("DELETE FROM \"T_PAYMENT\" WHERE \"ID\" = 2");
  this->Run(
      "INSERT INTO \"T_PAYMENT\" VALUES (2, 1, 1300.05, '2024-03-03 10:00:00', "
      "'Аренда офиса за март (исправлено)', NULL)");
  this->Run(
      "INSERT INTO \"T_PAYMENT\" VALUES (6, 4, 123456789012345.67, '2024-03-20 "
      "09:00:00', 'Перевод «срочный»', 99999999999999999999999999999999999999)");
  this->Run("INSERT INTO \"T_PAYMENT\" VALUES (7, 1, 1.00, '2024-03-21 09:00:00', NULL, NULL)");
  this->Run("DELETE FROM \"T_PAYMENT\" WHERE \"ID\" = 7");
  // Applied from the peer: never sent back, unless changed here afterwards.
  this->Replicate("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'ИП Петрова А. С.' WHERE \"ID\" = 3");
  this->Replicate(
      "INSERT INTO \"T_PAYMENT\" VALUES (8, 3, 10.00, '2024-03-16 00:00:00', 'От банка', 8)");
  this->Replicate("DELETE FROM \"T_PAYMENT\" WHERE \"ID\" = 5");
  this->Replicate("UPDATE \"T_PAYMENT\" SET \"AMOUNT\" = 100.00 WHERE \"ID\" = 3");
  this->Run("UPDATE \"T_PAYMENT\" SET \"PURPOSE\" = 'Комиссия' WHERE \"ID\" = 3");

  TMadeExport third = this->Export(diff, TExportType::INCREMENTAL);
  TAdvancedReader reader(third.DataFile);
  EXPECT_EQ(ExportIDFromBytes(reader.Reader().FileHeader().PrevExportID), second.ExportID);
  EXPECT_EQ(
      this->Rows(third),
      this->Expected({{"T_CUSTOMER",
                       {"1:1|VIP|ООО «Ромашка-Плюс»|770123456789012345|2024-01-15 "
                        "09:30:00|89504E470D0A1A0A0000000D49484452",
                        "0:4|NEW|ЗАО «Вектор» № 7|123456789012345678|2024-04-01 10:00:00|CAFE00"}},
                      {"T_ACCOUNT",
                       {"1:3|2|40817810500000000001|RUB|84312.41|2024-02-01 12:30:00",
                        "2:4|NULL|NULL|NULL|NULL|NULL"}},
                      {"T_PAYMENT",
                       {"0:2|1|1300.05|2024-03-03 10:00:00|Аренда офиса за март (исправлено)|NULL",
                        "1:3|3|100|2024-03-05 08:05:00|Комиссия|100000000000000000001",
                        "0:6|4|123456789012345.67|2024-03-20 09:00:00|Перевод «срочный»|"
                        "99999999999999999999999999999999999999",
                        "2:7|NULL|NULL|NULL|NULL|NULL"}}}));
}

// A large import must not update the one counter row once per row: on
// PostgreSQL each such update in one transaction is slower than the last.
TYPED_TEST(DeploymentExport, ChangesAppliedByReplicationTakeNoChangeNumberOnPostgreSQL) {
  if constexpr (!TestFixture::kPostgreSQL) {
    GTEST_SKIP() << "SQLite numbers every change; it has no such cost";
  } else {
    TDM dm;
    uint64_t before = dm.GetCurrentChangeID(this->session_);
    this->session_.Commit();
    this->Replicate("UPDATE \"T_PAYMENT\" SET \"AMOUNT\" = \"AMOUNT\" + 1");
    this->Replicate("DELETE FROM \"T_PAYMENT\" WHERE \"ID\" = 5");
    EXPECT_EQ(dm.GetCurrentChangeID(this->session_), before);
    this->session_.Commit();
    this->Run("UPDATE \"T_PAYMENT\" SET \"PURPOSE\" = 'Комиссия' WHERE \"ID\" = 3");
    EXPECT_EQ(dm.GetCurrentChangeID(this->session_), before + 1);
    this->session_.Commit();
    // The local change goes, the replicated ones do not.
    TMadeExport made = this->Export(this->meta_.ClientDiffParams, TExportType::INCREMENTAL);
    EXPECT_EQ(this->Rows(made)["T_PAYMENT"].size(), 1u);
  }
}

TYPED_TEST(DeploymentExport, AFullExportSendsTheRowsOfItsPeriod) {
  TTestTimeZone zone(kMoscowZone);
  this->Replicate(
      "INSERT INTO \"T_PAYMENT\" VALUES (8, 3, 10.00, '2024-03-16 00:00:00', 'От банка', 8)");
  this->Run("DELETE FROM \"T_ACCOUNT\" WHERE \"ID\" = 4");
  // 2024-01-20 to 2024-03-15 in Moscow, given in UTC; whole days.
  TMadeExport full = this->Export(this->meta_.ClientFullParams, TExportType::FULL,
                                  EncodeDate(2024, 1, 19) + EncodeTime(21, 0, 0, 0),
                                  EncodeDate(2024, 3, 15) + EncodeTime(12, 0, 0, 0));
  EXPECT_EQ(this->Rows(full),
            this->Expected(
                {{"T_CUSTOMER",
                  {"0:2|STD|Иванов Иван Иванович|500100732259000001|2024-02-01 12:00:00|NULL",
                   "0:3|STD|ИП Петрова Анна Сергеевна|NULL|2024-03-10 16:45:30|00FF10EF"}},
                 {"T_ACCOUNT",
                  {"0:2|1|40702840200000054321|USD|15000|2024-01-20 11:15:00",
                   "0:3|2|40817810500000000001|RUB|84312.4|2024-02-01 12:30:00"}},
                 {"T_PAYMENT",
                  {"0:1|1|350000|2024-03-01 09:00:00|Оплата по договору № 15 от "
                   "01.02.2024|12345678901234567890123456789012345678",
                   "0:2|1|1200.5|2024-03-02 14:20:00|Аренда офиса за март|NULL",
                   "0:3|3|99.99|2024-03-05 08:05:00|NULL|100000000000000000001",
                   "0:4|2|5000|2024-03-15 13:00:00|Payment for invoice 7|987654321098765432"}}}));
}

// A number SQLite holds as a double goes as the shortest decimal that reads
// back as that double, with no digits the double does not hold.
TYPED_TEST(DeploymentExport, ANumberBeyond64BitsGoesWithNoInventedDigits) {
  TMadeExport full = this->Export(this->meta_.ClientFullParams, TExportType::FULL,
                                  EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 1));
  const std::string accountNo =
      TestFixture::kPostgreSQL ? "40817810500000000001" : "40817810500000000000";
  EXPECT_EQ(FileRows(full.DataFile)["T_ACCOUNT"],
            (std::vector<std::string>{"0:3|2|" + accountNo + "|RUB|84312.4|2024-02-01 12:30:00"}));
}

}  // namespace
}  // namespace Quillomar
