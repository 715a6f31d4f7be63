/*
 * Tests the data module TDM against every test database backend: site numbers and versions, export
 * identities, change numbers, the outgoing and incoming export registries, corrections, client
 * GUID text, log entries and the retrying of statements after lock conflicts. The typed fixture
 * installs site 12/3 with version "4.2.1" before each test, and its helpers Fill, Register and
 * ExpectSame build, store and compare export descriptors. Concurrency tests open second sessions;
 * on PostgreSQL, WaitUntilBlocked holds the test back until the other session waits on a lock, so
 * the deadlock forms in a known order. A TFakeEnv records the retry pauses, and a SQLite-only
 * fixture plus two plain suites cover lock upgrades and text conversions.
 */
#include "db/dmodule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive/test_time_zone.h"
#include "archive/time_bias.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "platform/fake_env.h"

namespace Quillomar {
namespace {

// Waits until the session of that name is blocked on a lock, so that a
// deadlock forms only once both sides wait.
void WaitUntilBlocked(const std::string& server, const std::string& name) {
  // A separate session is used because the sessions under test are either blocked or must not have
  // their transactions touched by this polling.
  TDbSession watcher;
  watcher.Connect("", "", server);
  TDbQuery blocked(
      watcher,
      "SELECT 1 FROM pg_stat_activity WHERE application_name = :NAME AND wait_event_type = 'Lock'");
  blocked.Param("NAME").SetText(name);
  // Polls up to 500 times with a 10 ms sleep between polls, so the wait gives up after roughly
  // five seconds.
  for (int attempt = 0; attempt < 500; ++attempt) {
    bool found = blocked.OpenFirst();
    // Ending the watcher's transaction after each poll lets the next poll read fresh activity rows
    // instead of a view kept for the whole transaction.
    watcher.Rollback();
    if (found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // FAIL only ends this helper, so the calling test goes on and then fails at whatever deadlock it
  // expected.
  FAIL() << name << " never waited for a lock";
}

// Typed fixture: every TYPED_TEST below runs once for each database type in the suite list, with a
// fresh database, session and TDM.
template <class Database>
class DataModule : public ::testing::Test {
 protected:
  // Chosen at compile time, so each branch that uses it only needs to compile and run for its own
  // backend.
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    // Site 12, filial 3 and version "4.2.1" are the values the site and registry tests expect
    // back; it is committed so that other sessions opened by a test can see the schema.
    InstallSiteSchema(session_, 12, 3, "4.2.1");
    session_.Commit();
  }

  // What a capture trigger does to number a change.
  uint64_t NumberChange(TDbSession& session) {
    // PostgreSQL numbers a change through a server function; the other backends bump a one-row
    // counter table in the caller's transaction and read it back. In both cases the number belongs
    // to the uncommitted transaction of the session passed in.
    if constexpr (kPostgreSQL) {
      TDbQuery next(session, "SELECT qm_next_change_id()");
      EXPECT_TRUE(next.OpenFirst());
      return static_cast<uint64_t>(next.AsInteger(0));
    } else {
      // On the counter-table path the increment stays uncommitted until the caller commits, which
      // is what the range test depends on.
      TDbStatement(session, "UPDATE qm_change_counter SET change_id = change_id + 1").Execute();
      TDbQuery read(session, "SELECT change_id FROM qm_change_counter");
      EXPECT_TRUE(read.OpenFirst());
      return static_cast<uint64_t>(read.AsInteger(0));
    }
  }

  // Sets every descriptor field to a value that tests whether a round trip keeps it: a 64-bit
  // ChangeID, a date with a fractional second, non-zero filter dates, a non-default bias and a
  // full 32-digit previous identity.
  static void Fill(TExportFile& d, const std::string& id, uint32_t emitent, uint32_t filial,
                   TExportStatus status) {
    d.ExportID = id;
    d.ChangeID = 5'000'000'000ULL;  // above 2^32
    d.EmitentID = emitent;
    d.FilialID = filial;
    // The 1.25 / 86400 part adds 1.25 seconds if a date counts days, so a store that drops
    // fractional seconds fails ExpectSame.
    d.ExportDate = 45292.5 + 1.25 / 86400;
    d.Type = TExportType::INCREMENTAL;
    d.Status = status;
    d.PrevExportID = "0123456789ABCDEF0123456789ABCDEF";
    d.FilterDateFrom = 45200.25;
    d.FilterDateTo = 45300.75;
    d.GMTBias = -180;
  }

  // Uses EXPECT rather than ASSERT, so a failed registration is reported and the test continues
  // with what it can still check.
  void Register(const std::string& id, uint32_t emitent, uint32_t filial, TExportStatus status) {
    TExportFile d;
    Fill(d, id, emitent, filial, status);
    EXPECT_TRUE(dm_.RegisterExport(session_, d));
  }

  // Compares field by field; dates get a tolerance of 1e-6 / 86400, one microsecond when a date
  // counts days, because dates come back as doubles converted through the database.
  static void ExpectSame(const TExportFile& a, const TExportFile& b) {
    EXPECT_EQ(a.ExportID, b.ExportID);
    EXPECT_EQ(a.ChangeID, b.ChangeID);
    EXPECT_EQ(a.EmitentID, b.EmitentID);
    EXPECT_EQ(a.FilialID, b.FilialID);
    EXPECT_NEAR(a.ExportDate, b.ExportDate, 1e-6 / 86400);
    EXPECT_EQ(a.Type, b.Type);
    EXPECT_EQ(a.Status, b.Status);
    EXPECT_EQ(a.PrevExportID, b.PrevExportID);
    EXPECT_NEAR(a.FilterDateFrom, b.FilterDateFrom, 1e-6 / 86400);
    EXPECT_NEAR(a.FilterDateTo, b.FilterDateTo, 1e-6 / 86400);
    EXPECT_EQ(a.GMTBias, b.GMTBias);
  }

  Database database_;
  TDbSession session_;
  // Fresh for each test; the tests call it with the fixture's session or with a session they open
  // themselves.
  TDM dm_;
};

// Instantiates the typed suite for each database in TAllTestDatabases, with TTestDatabaseNames
// supplying the readable suffix of each test name.
TYPED_TEST_SUITE(DataModule, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(DataModule, ReplicatedChangesAreMarkedForTheTransactionOnly) {
  // What the capture triggers read to tell replicated changes from local ones.
  auto mark = [this] {
    // On PostgreSQL the mark is a setting whose missing value COALESCE turns into an empty string;
    // elsewhere it is a column of a marker table that reads "0" when unmarked.
    TDbQuery read(this->session_,
                  this->kPostgreSQL
                      ? "SELECT COALESCE(current_setting('quillomar.replicating', true), '')"
                      : "SELECT replicating FROM qm_replication_marker");
    EXPECT_TRUE(read.OpenFirst());
    return read.AsText(0);
  };
  std::string unmarked = this->kPostgreSQL ? "" : "0";
  EXPECT_EQ(mark(), unmarked);
  // The mark is only expected while this transaction lasts.
  this->session_.StartTransaction();
  this->dm_.MarkReplicatedChanges(this->session_);
  EXPECT_EQ(mark(), "1");
  // Passing false clears the mark within the same transaction; it does not end the transaction.
  this->dm_.MarkReplicatedChanges(this->session_, false);
  EXPECT_EQ(mark(), "0");
  this->dm_.MarkReplicatedChanges(this->session_);
  // The rollback alone must clear the mark, which shows it is transaction-scoped rather than tied
  // to the session.
  this->session_.Rollback();
  EXPECT_NE(mark(), "1");
}

TYPED_TEST(DataModule, SiteNumbersAndVersionsComeFromTheInstalledSchema) {
  uint32_t emitent = 0, filial = 0;
  this->dm_.GetSiteIDs(this->session_, emitent, filial);
  EXPECT_EQ(emitent, 12u);
  EXPECT_EQ(filial, 3u);
  EXPECT_EQ(this->dm_.GetDatabaseVersion(this->session_), "4.2.1");
  EXPECT_EQ(this->dm_.GetServerDatabaseVersion(this->session_), "4.2.1");

  // Installing again changes the numbers, keeps the versions and the data.
  this->Register("A1", 12, 3, TExportStatus::PENDING);
  // Passing nullopt as the version reinstalls the site numbers only, so the stored "4.2.1" stays
  // and the registry row "A1" survives.
  InstallSiteSchema(this->session_, 65535, 0, std::nullopt);
  this->session_.Commit();
  this->dm_.GetSiteIDs(this->session_, emitent, filial);
  EXPECT_EQ(emitent, 65535u);
  EXPECT_EQ(filial, 0u);
  EXPECT_EQ(this->dm_.GetDatabaseVersion(this->session_), "4.2.1");
  TExportFile found;
  EXPECT_TRUE(this->dm_.FindExport(this->session_, "A1", found));
  // A reinstall that names a version different from the installed one is expected to throw.
  EXPECT_THROW(InstallSiteSchema(this->session_, 1, 1, "v2"), Exception);
}

TYPED_TEST(DataModule, WithoutSiteRowTheNumbersAreAnError) {
  // With the site row gone, the site numbers and the version have no source.
  this->session_.ExecuteScript("DELETE FROM qm_site");
  uint32_t emitent = 7, filial = 7;
  // The outputs keep their earlier value 7, so a caller can tell that nothing was read.
  EXPECT_THROW(this->dm_.GetSiteIDs(this->session_, emitent, filial), EDatabaseError);
  EXPECT_EQ(emitent, 7u);
  EXPECT_THROW(this->dm_.GetDatabaseVersion(this->session_), EDatabaseError);
}

TYPED_TEST(DataModule, ExportIdentitiesAre32UpperHexDigitsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    // Each call draws an identity from the session; 300 draws give a repeat a fair chance to
    // appear.
    std::string id = this->dm_.GetNewExportID(this->session_);
    ASSERT_EQ(id.size(), 32u) << id;
    // Only upper-case hexadecimal digits pass; a lower-case digit would fail here.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  this->session_.Commit();
  // Every identity is on record, so a repeat would fail rather than pass.
  TDbQuery count(this->session_, "SELECT COUNT(*) FROM qm_export_ids");
  ASSERT_TRUE(count.OpenFirst());
  // The count of 300 shows that each call stored its identity in qm_export_ids, and the commit
  // shows those rows persist.
  EXPECT_EQ(count.AsInteger(0), 300);
}

TYPED_TEST(DataModule, TheChangeNumberIsReadLosslessly) {
  // A freshly installed schema starts the counter at 0.
  EXPECT_EQ(this->dm_.GetCurrentChangeID(this->session_), 0u);
  // 6000000000 does not fit in 32 bits, so any narrowing on the way to the counter or back out of
  // it would show up in the value 6000000001 expected next.
  this->session_.ExecuteScript("UPDATE qm_change_counter SET change_id = 6000000000");
  EXPECT_EQ(this->NumberChange(this->session_), 6'000'000'001ULL);
  this->session_.Commit();
  EXPECT_EQ(this->dm_.GetCurrentChangeID(this->session_), 6'000'000'001ULL);
}

// The exporter's incremental range is (previous ChangeID, current ChangeID].
TYPED_TEST(DataModule, AChangeCommittedAfterAnExportFallsInTheNextExportsRange) {
  this->session_.ExecuteScript(
      "CREATE TABLE captured (id INTEGER PRIMARY KEY, change_id BIGINT NOT NULL)");
  this->session_.Commit();
  TDbSession writer;
  writer.Connect("", "", this->database_.Identifier());
  TDbSession exporter;
  exporter.Connect("", "", this->database_.Identifier());
  // Numbers the change and writes the row in one transaction of the given session, as a capture
  // trigger would, so both become visible only together at that session's commit.
  auto capture = [&](TDbSession& session, int id) {
    uint64_t number = this->NumberChange(session);
    TDbStatement row(session, "INSERT INTO captured (id, change_id) VALUES (:ID, :CHANGEID)");
    row.Param("ID").SetInteger(id);
    row.Param("CHANGEID").SetInteger(static_cast<int64_t>(number));
    row.Execute();
    return number;
  };
  // The rows an export with that range takes.
  auto exported = [&](uint64_t after, uint64_t upTo) {
    TDbQuery rows(exporter,
                  "SELECT id FROM captured WHERE change_id > :AFTER AND change_id <= :UPTO "
                  "ORDER BY id");
    rows.Param("AFTER").SetInteger(static_cast<int64_t>(after));
    rows.Param("UPTO").SetInteger(static_cast<int64_t>(upTo));
    std::vector<int64_t> ids;
    // Opens the rows selected by change_id > AFTER and change_id <= UPTO, the half-open range the
    // exporter uses.
    rows.Open();
    while (rows.Next()) ids.push_back(rows.AsInteger(0));
    // Committing ends the exporter's read transaction, so the next bound and the next read see
    // what other sessions committed since.
    exporter.Commit();
    return ids;
  };

  // Row 1 is captured and committed before the first bound is taken, so the range (0, first] must
  // include it.
  capture(this->session_, 1);
  this->session_.Commit();
  uint64_t first = this->dm_.GetCurrentChangeID(exporter);
  EXPECT_EQ(exported(0, first), std::vector<int64_t>{1});

  // The writer holds number "pending" uncommitted. If the bound reached it now, the next range
  // would start above it and row 2 would never be exported.
  uint64_t pending = capture(writer, 2);  // numbered, not yet committed
  uint64_t second = this->dm_.GetCurrentChangeID(exporter);
  EXPECT_LT(second, pending) << "the bound passed over a change that is not committed";
  EXPECT_TRUE(exported(first, second).empty());
  writer.Commit();

  // After the writer commits, the bound must reach the pending number, so (second, third] picks up
  // row 2 and no committed change falls between two exports.
  uint64_t third = this->dm_.GetCurrentChangeID(exporter);
  EXPECT_GE(third, pending);
  EXPECT_EQ(exported(second, third), std::vector<int64_t>{2});
}

TYPED_TEST(DataModule, ARegisteredExportIsFoundWithEveryField) {
  TExportFile stored;
  this->Fill(stored, "0123456789ABCDEF0123456789ABCDEE", 12, 3, TExportStatus::PENDING);
  // 0xFFFFFFFFFFFFFFF0 sits above the signed 64-bit maximum, so storing it needs the full unsigned
  // range.
  stored.ChangeID = 0xFFFFFFFFFFFFFFF0ULL;  // the whole unsigned range survives
  // The sentinel dates must round-trip exactly as well as ordinary dates.
  stored.FilterDateFrom = kLowerSentinelDate;
  stored.FilterDateTo = kUpperSentinelDate;
  EXPECT_TRUE(this->dm_.RegisterExport(this->session_, stored));
  this->session_.Commit();
  TExportFile found;
  ASSERT_TRUE(this->dm_.FindExport(this->session_, stored.ExportID, found));
  this->ExpectSame(found, stored);

  // Registering the same identity again replaces every field.
  stored.Status = TExportStatus::FAILED;
  stored.Type = TExportType::CORRECTION_COMPARE_AUTO;
  stored.PrevExportID = "Client";
  stored.GMTBias = 300;
  // A second registration under the same ExportID must still return true and overwrite the changed
  // status, type, previous identity and bias, as ExpectSame then checks.
  EXPECT_TRUE(this->dm_.RegisterExport(this->session_, stored));
  ASSERT_TRUE(this->dm_.FindExport(this->session_, stored.ExportID, found));
  this->ExpectSame(found, stored);
  // The incoming registry is another registry.
  EXPECT_FALSE(this->dm_.FindReceivedExport(this->session_, stored.ExportID, found));
}

TYPED_TEST(DataModule, FindingNothingLeavesTheDescriptorUntouched) {
  this->Register("X", 12, 3, TExportStatus::SENT);
  TExportFile before, probe;
  this->Fill(before, "UNCHANGED", 77, 88, TExportStatus::OUTBOX);
  this->Fill(probe, "UNCHANGED", 77, 88, TExportStatus::OUTBOX);
  // Both descriptors were filled identically, so any field a failed lookup wrote would make
  // ExpectSame fail.
  EXPECT_FALSE(this->dm_.FindExport(this->session_, "nothing", probe));
  this->ExpectSame(probe, before);
  // Site 99/99 has no exports, so FindLastExport finds nothing and must also leave the probe as it
  // was.
  EXPECT_FALSE(this->dm_.FindLastExport(this->session_, 99, 99, probe));
  this->ExpectSame(probe, before);
  EXPECT_FALSE(this->dm_.FindReceivedExport(this->session_, "nothing", probe));
  EXPECT_FALSE(this->dm_.FindLastReceivedExport(this->session_, 12, 3, probe));
  this->ExpectSame(probe, before);
}

TYPED_TEST(DataModule, TheLastExportIsTheLastRegisteredOfItsSite) {
  this->Register("FIRST", 12, 3, TExportStatus::SUCCESS);
  this->Register("SECOND", 12, 3, TExportStatus::SUCCESS);
  this->Register("OTHER", 12, 4, TExportStatus::PENDING);
  this->Register("THIRD", 12, 3, TExportStatus::PENDING);
  // Re-registering "FIRST" after "THIRD" changes its status without making it the last one, so the
  // last export is decided by first registration, not by the latest write.
  this->Register("FIRST", 12, 3, TExportStatus::FAILED);  // a new status keeps its place
  TExportFile last;
  // Sites are kept apart: filial 4 has its own last export, "OTHER".
  ASSERT_TRUE(this->dm_.FindLastExport(this->session_, 12, 3, last));
  EXPECT_EQ(last.ExportID, "THIRD");
  ASSERT_TRUE(this->dm_.FindLastExport(this->session_, 12, 4, last));
  EXPECT_EQ(last.ExportID, "OTHER");
}

TYPED_TEST(DataModule, StatusChangesReportWhetherTheExportExists) {
  this->Register("E1", 12, 3, TExportStatus::PENDING);
  // The returned flag says whether a row with that identity existed; "E2" was never registered, so
  // it returns false.
  EXPECT_TRUE(this->dm_.SetExportStatus(this->session_, "E1", TExportStatus::SENT));
  EXPECT_FALSE(this->dm_.SetExportStatus(this->session_, "E2", TExportStatus::SENT));
  // "E1" exists only in the outgoing registry, so setting its status in the incoming registry
  // finds no row and returns false.
  EXPECT_FALSE(this->dm_.SetReceivedExportStatus(this->session_, "E1", TExportStatus::SUCCESS));
  TExportFile found;
  ASSERT_TRUE(this->dm_.FindExport(this->session_, "E1", found));
  EXPECT_EQ(found.Status, TExportStatus::SENT);
}

TYPED_TEST(DataModule, TheIncomingRegistryKeepsItsOwnExports) {
  TExportFile received;
  this->Fill(received, "R1", 12, 3, TExportStatus::PROCESSING);
  // A received export goes only into the incoming registry; registering it again under the same
  // identity overwrites it there.
  EXPECT_TRUE(this->dm_.RegisterReceivedExport(this->session_, received));
  received.Status = TExportStatus::FAILED;  // the importer records a failure the same way
  EXPECT_TRUE(this->dm_.RegisterReceivedExport(this->session_, received));
  // The final status SUCCESS comes from the status setter, after the two registrations.
  EXPECT_TRUE(this->dm_.SetReceivedExportStatus(this->session_, "R1", TExportStatus::SUCCESS));
  TExportFile found;
  ASSERT_TRUE(this->dm_.FindLastReceivedExport(this->session_, 12, 3, found));
  received.Status = TExportStatus::SUCCESS;
  this->ExpectSame(found, received);
  // "R1" exists only in the incoming registry, so the outgoing lookup must not find it.
  EXPECT_FALSE(this->dm_.FindExport(this->session_, "R1", found));
}

TYPED_TEST(DataModule, ListExportsAppendsTheMatchingExportsInOrder) {
  this->Register("P1", 12, 3, TExportStatus::PENDING);
  this->Register("S1", 12, 3, TExportStatus::SENT);
  this->Register("P2", 12, 3, TExportStatus::PENDING);
  this->Register("Q1", 12, 4, TExportStatus::PENDING);
  TExportFileList list;
  // Entries already in the list show that ListExports appends rather than replacing the contents.
  list.Add().ExportID = "kept 1";
  list.Add().ExportID = "kept 2";
  // Filtered by site 12/3 and status PENDING: "S1" fails the status check and "Q1" fails the site
  // check, leaving "P1" and "P2" after the two kept entries.
  this->dm_.ListExports(this->session_, 12, 3, TExportStatus::PENDING, list);
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list[0].ExportID, "kept 1");
  EXPECT_EQ(list[1].ExportID, "kept 2");
  EXPECT_EQ(list[2].ExportID, "P1");
  EXPECT_EQ(list[3].ExportID, "P2");
  TExportFile expected;
  this->Fill(expected, "P2", 12, 3, TExportStatus::PENDING);
  // A listed descriptor carries every field, like one returned by FindExport.
  this->ExpectSame(list[3], expected);
}

TYPED_TEST(DataModule, ANullBiasReadsAsTheCurrentBias) {
  // Written as raw SQL so that gmt_bias can be NULL, which RegisterExport would not produce.
  this->session_.ExecuteScript(
      "INSERT INTO qm_export_registry (export_id, change_id, emitent_id, filial_id, export_type, "
      "status, "
      "export_date, prev_export_id, filter_date_from, filter_date_to, gmt_bias) "
      "VALUES ('NB', 1, 12, 3, 0, 1, '2024-01-01 00:00:00', '', '1900-01-01', '9999-12-31', NULL)");
  // A zone with daylight time on a summer day of the clock, so that a bias
  // read as 0 or as the standard bias alone shows.
  TTestTimeZone zone(kNewYorkZone);
  TFakeEnv clock(1, 1721044800LL * 1000000);  // 2024-07-15 12:00 UTC
  TExportFile found;
  ASSERT_TRUE(this->dm_.FindExport(this->session_, "NB", found));
  // The fake clock and the test zone fix what CurrentBias returns, so a NULL bias read through
  // FindExport must give that value and the fixed number 240.
  EXPECT_EQ(found.GMTBias, CurrentBias());
  EXPECT_EQ(found.GMTBias, 240);
  // The text date '2024-01-01 00:00:00' must come back as the double 45292.0, and the two text
  // filter dates as the sentinel constants.
  EXPECT_DOUBLE_EQ(found.ExportDate, 45292.0);
  EXPECT_DOUBLE_EQ(found.FilterDateFrom, kLowerSentinelDate);
  EXPECT_DOUBLE_EQ(found.FilterDateTo, kUpperSentinelDate);
  TExportFileList list;
  this->dm_.ListExports(this->session_, 12, 3, TExportStatus::PENDING, list);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].GMTBias, CurrentBias());
  EXPECT_EQ(list[0].GMTBias, 240);
}

TYPED_TEST(DataModule, AnUnknownStatusInTheRegistryIsRefused) {
  this->session_.ExecuteScript(
      "INSERT INTO qm_export_registry (export_id, change_id, emitent_id, filial_id, export_type, "
      "status, "
      "export_date, filter_date_from, filter_date_to) "
      "VALUES ('BAD', 1, 12, 3, 0, 9, '2024-01-01', '1900-01-01', '9999-12-31')");
  TExportFile found;
  found.ExportID = "before";
  // Status 9 is not a known status, so reading it throws EConvertError before the descriptor is
  // written; ExportID keeps "before".
  EXPECT_THROW(this->dm_.FindExport(this->session_, "BAD", found), EConvertError);
  EXPECT_EQ(found.ExportID, "before");
  // The list keeps what it held and gains no half-read descriptor.
  TExportFileList list;
  list.Add().ExportID = "kept";
  EXPECT_THROW(this->dm_.ListExports(this->session_, 12, 3, static_cast<TExportStatus>(9), list),
               EConvertError);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].ExportID, "kept");
  // ReadRegistry with false and no site reads the whole outgoing registry, meets the same row and
  // must leave the list just as ListExports did.
  EXPECT_THROW(ReadRegistry(this->session_, false, std::nullopt, list), EConvertError);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list[0].ExportID, "kept");
}

TYPED_TEST(DataModule, TheWholeRegistryIsReadLikeOneExport) {
  TExportFile stored;
  this->Fill(stored, "R1", 12, 3, TExportStatus::SENT);
  stored.Type = TExportType::CORRECTION_COMPARE_AUTO;
  EXPECT_TRUE(this->dm_.RegisterReceivedExport(this->session_, stored));
  this->Register("OUT", 12, 4, TExportStatus::PENDING);
  TExportFileList list;
  // true selects the incoming registry and the pair limits it to site 12/3, so only "R1" is
  // appended.
  ReadRegistry(this->session_, true, std::make_pair(12u, 3u), list);
  ASSERT_EQ(list.Count(), 1u);
  this->ExpectSame(list[0], stored);
  // false with no site reads every outgoing export and appends it, so "OUT" follows the entry
  // already in the list.
  ReadRegistry(this->session_, false, std::nullopt, list);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[1].ExportID, "OUT");
}

TYPED_TEST(DataModule, PrepareCorrectionDropsUnsentExportsOfTheSiteAndRecordsIt) {
  for (bool serverSide : {false, true}) {
    // Both registries are emptied on each pass, so the second pass sees the same starting rows and
    // exactly one correction row.
    this->session_.ExecuteScript("DELETE FROM qm_export_registry; DELETE FROM qm_corrections");
    this->Register("PENDING", 12, 3, TExportStatus::PENDING);
    this->Register("OUTBOX", 12, 3, TExportStatus::OUTBOX);
    this->Register("SENT", 12, 3, TExportStatus::SENT);
    this->Register("DONE", 12, 3, TExportStatus::SUCCESS);
    this->Register("ELSEWHERE", 12, 4, TExportStatus::PENDING);
    // Exports of site 12/3 still at PENDING or OUTBOX become FAILED; SENT and SUCCESS stay, and
    // the export of filial 4 is not touched. The expected results are the same for server and
    // client mode.
    this->dm_.PrepareCorrection(this->session_, 12, serverSide, 3);
    const std::pair<const char*, TExportStatus> expected[] = {
        {"PENDING", TExportStatus::FAILED},
        {"OUTBOX", TExportStatus::FAILED},
        {"SENT", TExportStatus::SENT},
        {"DONE", TExportStatus::SUCCESS},
        {"ELSEWHERE", TExportStatus::PENDING}};
    for (const auto& [id, status] : expected) {
      TExportFile found;
      ASSERT_TRUE(this->dm_.FindExport(this->session_, id, found));
      EXPECT_EQ(found.Status, status) << id << (serverSide ? " server" : " client");
    }
    // Exactly one correction row, for emitent 12 and filial 3, must be recorded after each pass.
    TDbQuery corrections(this->session_, "SELECT emitent_id, filial_id FROM qm_corrections");
    ASSERT_TRUE(corrections.OpenFirst());
    EXPECT_EQ(corrections.AsInteger(0), 12);
    EXPECT_EQ(corrections.AsInteger(1), 3);
    EXPECT_FALSE(corrections.Next());
  }
}

TYPED_TEST(DataModule, ClientGUIDsComeInBracedForm) {
  this->session_.ExecuteScript(
      "INSERT INTO qm_client_guids (description, client_guid) VALUES "
      "('Branch 1', '33221100554477668899AABBCCDDEEFF'), ('Not yet known', ''), "
      "('lower case', '33221100554477668899aabbccddeeff')");
  // The entry "{X}" shows that GetClientGUIDs appends to the list without clearing it.
  std::vector<TDM::TClientGUID> list{{"kept", "{X}"}};
  EXPECT_TRUE(this->dm_.GetClientGUIDs(this->session_, list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Description, "kept");
  EXPECT_EQ(list[1].Description, "Branch 1");
  // The 32 stored digits come back in braced form, with the byte order of the first three groups
  // reversed: 33221100 becomes 00112233, 5544 becomes 4455 and 7766 becomes 6677, while the last
  // eight bytes keep their order.
  EXPECT_EQ(list[1].ClientGUID, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(list[2].ClientGUID, "{00000000-0000-0000-0000-000000000000}");
  // Lower-case stored digits come out in upper case, the same as the upper-case row.
  EXPECT_EQ(list[3].ClientGUID, "{00112233-4455-6677-8899-AABBCCDDEEFF}");

  this->session_.ExecuteScript(
      "INSERT INTO qm_client_guids (description, client_guid) VALUES ('short', 'ABC')");
  std::vector<TDM::TClientGUID> more;
  try {
    this->dm_.GetClientGUIDs(this->session_, more);
    FAIL();
  } catch (const EConvertError& error) {
    // A stored value of the wrong length throws EConvertError with this exact message, which
    // quotes the bad value.
    EXPECT_STREQ(error.what(), "\"ABC\" is not a client GUID of 32 hexadecimal digits");
  }
}

TYPED_TEST(DataModule, DeadlockedStatementsAreRetriedAfterAPause) {
  this->session_.ExecuteScript("CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER)");
  this->session_.ExecuteScript("INSERT INTO counters VALUES (1, 0), (2, 0)");
  this->session_.Commit();
  // Created before the retries happen, so the pauses taken inside ExecuteWithDeadlockRetry are
  // recorded by env.
  TFakeEnv env;
  int runs = 0;
  TDbSession other;
  // Including the process id in the name lets WaitUntilBlocked find this session in
  // pg_stat_activity without matching sessions from other test runs.
  const std::string otherName = "qm-other-" + std::to_string(getpid());
  other.SetInternalName(otherName);
  other.Connect("", "", this->database_.Identifier());

  if constexpr (!TestFixture::kPostgreSQL) {
    // The other connection holds the write lock through two attempts.
    this->session_.Disconnect();
    // The busy timeout is set while disconnected and takes effect on the reconnect, so a blocked
    // write gives up after 50 ms instead of waiting.
    this->session_.SetBusyTimeout(50);
    this->session_.Connect("", "", this->database_.Identifier());
    // Left uncommitted, this update holds the database write lock, so the fixture session's update
    // on row 1 fails with a lock error.
    TDbStatement hold(other, "UPDATE counters SET n = n + 1 WHERE id = 2");
    hold.Execute();
    TDbStatement statement(this->session_, "UPDATE counters SET n = n + 10 WHERE id = 1");
    // Runs 1 and 2 hit the lock and are retried after a pause each; run 3 commits the other
    // session first and succeeds, giving runs == 3 and two recorded pauses.
    this->dm_.ExecuteWithDeadlockRetry(this->session_, [&] {
      if (++runs == 3) other.Commit();
      statement.Execute();
    });
    EXPECT_EQ(runs, 3);
    ASSERT_EQ(env.Sleeps().size(), 2u);
  } else {
    // Our session holds row 1 through a read lock only, so losing the
    // transaction loses no change; the server picks us as the victim.
    this->session_.ExecuteScript("SET deadlock_timeout = '50ms'");
    other.ExecuteScript("SET deadlock_timeout = '10s'");
    this->session_.Commit();
    other.Commit();
    // Locks row 1 for the fixture session without changing it.
    TDbQuery lock(this->session_, "SELECT n FROM counters WHERE id = 1 FOR UPDATE");
    ASSERT_TRUE(lock.OpenFirst());
    // The other session changes row 2 now, and its thread then waits for row 1, which the fixture
    // session holds.
    TDbStatement theirs(other, "UPDATE counters SET n = n + 1 WHERE id = :ID");
    theirs.Param("ID").SetInteger(2);
    theirs.Execute();
    std::jthread waiter([&] {
      theirs.Param("ID").SetInteger(1);
      EXPECT_NO_THROW(theirs.Execute());
    });
    // The fixture session's update of row 2 is issued only once the other session is waiting, so
    // the two wait on each other and the server reports a deadlock.
    WaitUntilBlocked(this->database_.Server(), otherName);
    TDbStatement statement(this->session_, "UPDATE counters SET n = n + 10 WHERE id = 2");
    // Run 1 is the deadlock victim and its rollback frees row 1. Before run 2, the other session's
    // update goes through and its commit frees row 2, so run 2 succeeds after one pause.
    this->dm_.ExecuteWithDeadlockRetry(this->session_, [&] {
      if (++runs == 2) {
        waiter.join();  // our rollback let it through
        other.Commit();
      }
      statement.Execute();
    });
    if (waiter.joinable()) waiter.join();
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(env.Sleeps().size(), 1u);
  }
  // Each pause recorded by the fake environment must lie in [2,000,000, 3,000,000) of its units.
  for (uint64_t pause : env.Sleeps()) {
    EXPECT_GE(pause, 2'000'000u);
    EXPECT_LT(pause, 3'000'000u);
  }
  this->session_.Commit();
  TDbQuery total(this->session_, "SELECT SUM(n) FROM counters");
  ASSERT_TRUE(total.OpenFirst());
  // SQLite: the other session adds 1 to row 2 and this one adds 10 to row 1, giving 11.
  // PostgreSQL: the other adds 1 to each row and this one adds 10 to row 2, giving 12.
  EXPECT_EQ(total.AsInteger(0), this->kPostgreSQL ? 12 : 11);
}

TYPED_TEST(DataModule, OtherErrorsAndLostWorkAreNotRetried) {
  this->session_.ExecuteScript("CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER)");
  this->session_.Commit();
  TFakeEnv env;
  // The first execution inserts the row, so running the same insert again breaks the primary key.
  TDbStatement duplicate(this->session_, "INSERT INTO counters VALUES (1, 0)");
  duplicate.Execute();
  // A key violation is not a lock conflict, so it is raised at once and no pause is recorded.
  EXPECT_THROW(this->dm_.ExecuteWithDeadlockRetry(duplicate), EDatabaseError);
  EXPECT_TRUE(env.Sleeps().empty());
  this->session_.Rollback();

  if constexpr (TestFixture::kPostgreSQL) {
    // A deadlock that rolled back an earlier change cannot be mended by
    // running the last statement again.
    this->session_.ExecuteScript("INSERT INTO counters VALUES (1, 0), (2, 0)");
    this->session_.Commit();
    TDbSession other;
    const std::string otherName = "qm-other-" + std::to_string(getpid());
    other.SetInternalName(otherName);
    other.Connect("", "", this->database_.Identifier());
    this->session_.ExecuteScript("SET deadlock_timeout = '50ms'");
    other.ExecuteScript("SET deadlock_timeout = '10s'");
    TDbStatement mine(this->session_, "UPDATE counters SET n = n + 10 WHERE id = :ID");
    mine.Param("ID").SetInteger(1);
    // Row 1 is changed before the deadlock, so rolling back the transaction loses that change.
    mine.Execute();
    TDbStatement theirs(other, "UPDATE counters SET n = n + 1 WHERE id = :ID");
    theirs.Param("ID").SetInteger(2);
    theirs.Execute();
    std::jthread waiter([&] {
      theirs.Param("ID").SetInteger(1);
      EXPECT_NO_THROW(theirs.Execute());
    });
    WaitUntilBlocked(this->database_.Server(), otherName);
    // Retargets the same statement to row 2, which the other session has locked while it waits for
    // row 1.
    mine.Param("ID").SetInteger(2);
    try {
      this->dm_.ExecuteWithDeadlockRetry(mine);
      FAIL();
    } catch (const EDatabaseError& error) {
      EXPECT_TRUE(error.Deadlock());
      // The error reports both the deadlock and the lost transaction; no pause follows, because
      // running only the last statement again would drop the earlier change to row 1.
      EXPECT_TRUE(error.TransactionLost());
    }
    waiter.join();
    other.Commit();
    EXPECT_TRUE(env.Sleeps().empty());
  }
}

TYPED_TEST(DataModule, LogEntriesAreStoredWithEveryField) {
  // The first entry fills every field with a fractional-second timestamp and text containing
  // quotes.
  this->dm_.WriteLogEntry(this->session_, TLoggingLevel::WARNING, 45292.5 + 1.5 / 86400, 12, 3,
                          "Merge", "Row 7 of \"CLIENTS\" was taken from the server");
  // The second entry checks that the extremes 65535/0 and empty source and message text are
  // stored.
  this->dm_.WriteLogEntry(this->session_, TLoggingLevel::DEBUG, 45293.0, 65535, 0, "", "");
  this->session_.Commit();
  TDbQuery entries(this->session_,
                   "SELECT logged_at, log_level, emitent_id, filial_id, source, message "
                   "FROM qm_log ORDER BY log_seq");
  entries.Open();
  ASSERT_TRUE(entries.Next());
  EXPECT_NEAR(entries.AsDateTime(0), 45292.5 + 1.5 / 86400, 1e-6 / 86400);
  // WARNING is stored as 1 and, below, DEBUG as 3; log_seq keeps the entries in the order they
  // were written.
  EXPECT_EQ(entries.AsInteger(1), 1);
  EXPECT_EQ(entries.AsInteger(2), 12);
  EXPECT_EQ(entries.AsInteger(3), 3);
  EXPECT_EQ(entries.AsText(4), "Merge");
  EXPECT_EQ(entries.AsText(5), "Row 7 of \"CLIENTS\" was taken from the server");
  ASSERT_TRUE(entries.Next());
  EXPECT_DOUBLE_EQ(entries.AsDateTime(0), 45293.0);
  EXPECT_EQ(entries.AsInteger(1), 3);
  EXPECT_EQ(entries.AsInteger(2), 65535);
  EXPECT_FALSE(entries.Next());
}

// Two connections to one SQLite file, the second giving up on locks quickly.
class SQLiteLockConflicts : public ::testing::Test {
 protected:
  // The tables are committed before the other connection opens, so both connections start from the
  // same committed data.
  void SetUp() override {
    mine_.Connect("", "", database_.Identifier());
    mine_.ExecuteScript(
        "CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER); "
        "INSERT INTO counters VALUES (1, 0); CREATE TABLE scratch (x INTEGER)");
    mine_.Commit();
    // The busy timeout is set before Connect, so the other connection gives up on a held lock
    // after 50 ms instead of blocking the test.
    other_.SetBusyTimeout(50);
    other_.Connect("", "", database_.Identifier());
  }

  // Reads counter 1 through the given session and rolls back, so the read leaves no transaction or
  // lock behind.
  int64_t Counter(TDbSession& session) {
    TDbQuery query(session, "SELECT n FROM counters WHERE id = 1");
    EXPECT_TRUE(query.OpenFirst());
    int64_t n = query.AsInteger(0);
    session.Rollback();
    return n;
  }

  Testing::TSQLiteTestDatabase database_;
  TDbSession mine_;
  TDbSession other_;
  TFakeEnv env_;
  TDM dm_;
};

// A transaction that reads and then writes must not find, at its write, that
// another connection wrote in between: SQLite would refuse the upgrade at
// once, and committing to retry would split the transaction.
TEST_F(SQLiteLockConflicts, ATransactionHoldsTheWriteLockFromItsStart) {
  // The transaction starts before the read; the test shows it then already blocks the other
  // connection's write.
  mine_.StartTransaction();
  int64_t read = 0;
  {
    TDbQuery query(mine_, "SELECT n FROM counters WHERE id = 1");
    ASSERT_TRUE(query.OpenFirst());
    read = query.AsInteger(0);
  }
  // This write must be refused while the fixture connection's transaction is open: it fails after
  // the busy timeout as a lock conflict ("database is locked"), and since it changed nothing, no
  // transaction is lost.
  TDbStatement theirs(other_, "UPDATE counters SET n = n + 100 WHERE id = 1");
  try {
    theirs.Execute();
    FAIL() << "the other connection wrote inside our transaction";
  } catch (const EDatabaseError& error) {
    EXPECT_TRUE(error.Deadlock());
    EXPECT_FALSE(error.TransactionLost());
    EXPECT_NE(std::string(error.what()).find("database is locked"), std::string::npos)
        << error.what();
  }
  TDbStatement ours(mine_, "UPDATE counters SET n = :N WHERE id = 1");
  ours.Param("N").SetInteger(read + 1);
  // The fixture connection's own write then goes through at the first attempt, with no pause,
  // inside the still-open transaction.
  dm_.ExecuteWithDeadlockRetry(ours);
  EXPECT_TRUE(env_.Sleeps().empty());
  EXPECT_TRUE(mine_.InTransaction());
  mine_.Commit();
  // After the commit the other write updates one row, so the counter goes from 0 to 1 and then to
  // 101 with the other connection's +100.
  EXPECT_EQ(theirs.Execute(), 1);
  other_.Commit();
  EXPECT_EQ(Counter(other_), 101);
}

// A lock conflict after changes rolls them back and is raised: committing
// and running the one statement again would keep half of the work.
TEST_F(SQLiteLockConflicts, ALockConflictAfterChangesLosesTheTransactionAndIsNotRetried) {
  mine_.StartTransaction();
  // This change is uncommitted when the conflict comes, so the conflict loses it.
  TDbStatement(mine_, "UPDATE counters SET n = 5 WHERE id = 1").Execute();
  TDbQuery reading(mine_, "SELECT n FROM counters");
  ASSERT_TRUE(reading.OpenFirst());
  // SQLite will not drop a table while the connection reads: SQLITE_LOCKED.
  TDbStatement drop(mine_, "DROP TABLE scratch");
  try {
    dm_.ExecuteWithDeadlockRetry(drop);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_TRUE(error.Deadlock());
    EXPECT_TRUE(error.TransactionLost());
    EXPECT_NE(std::string(error.what()).find("the transaction was rolled back"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(env_.Sleeps().empty());
  EXPECT_FALSE(mine_.InTransaction());
  // The rollback also closed the open cursor, so reading on from it throws.
  EXPECT_THROW(reading.Next(), EDatabaseError);
  // The other connection sees 0, not 5: the update inside the lost transaction was rolled back,
  // not committed.
  EXPECT_EQ(Counter(other_), 0);
  // Nothing is left behind that keeps the other connection from writing.
  TDbStatement(other_, "UPDATE counters SET n = 7 WHERE id = 1").Execute();
  other_.Commit();
  EXPECT_EQ(Counter(mine_), 7);
}

TEST(DataModuleTexts, ComparisonStates) {
  // nullopt means no comparison was made; states 1 to 4 each have their own text.
  EXPECT_EQ(TDM::StateDisplayText(std::nullopt), "Not compared");
  EXPECT_EQ(TDM::StateDisplayText(1), "Equal");
  EXPECT_EQ(TDM::StateDisplayText(2), "Only in the first export");
  EXPECT_EQ(TDM::StateDisplayText(3), "Only in the second export");
  EXPECT_EQ(TDM::StateDisplayText(4), "Different");
  // Values outside 1 to 4, here 0 and 5, all map to the same fallback text.
  EXPECT_EQ(TDM::StateDisplayText(0), "Unknown state");
  EXPECT_EQ(TDM::StateDisplayText(5), "Unknown state");
}

TEST(DataModuleTexts, ClientGUIDDigitsOfOtherLengthsAreRefused) {
  EXPECT_EQ(ClientGUIDFromDigits("00000000000000000000000000000001"),
            "{00000000-0000-0000-0000-000000000001}");
  // Refused: 31 digits, 33 digits, and a braced 32-character string whose braces are not digits.
  // Only exactly 32 hexadecimal digits are accepted.
  EXPECT_THROW(ClientGUIDFromDigits("33221100554477668899AABBCCDDEEF"), EConvertError);
  EXPECT_THROW(ClientGUIDFromDigits("33221100554477668899AABBCCDDEEFF0"), EConvertError);
  EXPECT_THROW(ClientGUIDFromDigits("{3221100554477668899AABBCCDDEEF}"), EConvertError);
}

}  // namespace
}  // namespace Quillomar
