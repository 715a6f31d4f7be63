/*
 * Tests the meta table lookup against a fixed six-entry table rather than the compiled one. It
 * checks that the default table stays within capacity and has no match for a sample hash, that the
 * first exact match in table order wins, and that near-misses fail. It also checks that
 * ChooseServerMetaFile returns the local file and logs one debug entry, or returns the received
 * file and logs nothing.
 */
#include "exchange/messages/local_meta.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/worker.h"

namespace Quillomar {
namespace {

// A table as a deployment would compile in: six entries, two with one hash.
constexpr std::array<TLocalMetaEntry, 6> kTable{{
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n", "first.met"},
    {"BBBBBBBBBBBBBBBBBBBBBBBBBBB=\n", "second.met"},
    {"CCCCCCCCCCCCCCCCCCCCCCCCCCC=\n", "third.met"},
    {"DDDDDDDDDDDDDDDDDDDDDDDDDDD=\n", "fourth.met"},
    {"CCCCCCCCCCCCCCCCCCCCCCCCCCC=\n", "shadowed.met"},
    {"FFFFFFFFFFFFFFFFFFFFFFFFFFF=\n", "sixth.met"},
}};

TEST(LocalMeta, DefaultBuildHasNoEntries) {
  EXPECT_LE(LocalMetaTable().size(), kLocalMetaTableCapacity);
  // Checks only that the compiled table stays within capacity and has no entry for this sample
  // hash.
  EXPECT_FALSE(FindLocalMetaFile("AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n", "/opt/q/localmeta").has_value());
}

TEST(LocalMeta, FirstExactMatchInTableOrderWins) {
  // The fifth entry repeats this hash, so the expected third.met shows that the first entry in
  // table order is chosen.
  EXPECT_EQ(FindLocalMetaFile("CCCCCCCCCCCCCCCCCCCCCCCCCCC=\n", "/opt/q/localmeta", kTable),
            "/opt/q/localmeta/third.met");
  EXPECT_EQ(FindLocalMetaFile("FFFFFFFFFFFFFFFFFFFFFFFFFFF=\n", "/opt/q/localmeta", kTable),
            "/opt/q/localmeta/sixth.met");
  // An empty string, a different first letter's case, a missing line feed and a CRLF ending all
  // miss, because the comparison is exact.
  const std::string misses[] = {"", "cCCCCCCCCCCCCCCCCCCCCCCCCCC=\n",
                                "CCCCCCCCCCCCCCCCCCCCCCCCCCC=", "CCCCCCCCCCCCCCCCCCCCCCCCCCC=\r\n"};
  for (const std::string& hash : misses)
    EXPECT_FALSE(FindLocalMetaFile(hash, "/opt", kTable).has_value()) << hash;
}

TEST(LocalMeta, ServerLoadsTheLocalFileAndLogsItAtDebugLevel) {
  TProfile profile;
  TWorker worker(profile);
  worker.LocalMetaFolder = "/opt/q/localmeta";
  std::vector<std::pair<TLoggingLevel, std::string>> log;
  // Captures the level and text of every log entry the worker raises.
  worker.Events.OnLog = [&](TWorker&, TLoggingLevel level, const std::string&,
                            const std::string& text,
                            const THomeDirConfig*) { log.emplace_back(level, text); };
  THomeDirConfig home;

  std::string chosen = ChooseServerMetaFile(worker, &home, "CCCCCCCCCCCCCCCCCCCCCCCCCCC=\n",
                                            "/in/7_1_x.met", kTable);
  EXPECT_EQ(chosen, "/opt/q/localmeta/third.met");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].first, TLoggingLevel::DEBUG);
  EXPECT_NE(log[0].second.find("/opt/q/localmeta/third.met"), std::string::npos) << log[0].second;

  log.clear();
  // An unknown hash must return the received path and add no log entry.
  EXPECT_EQ(ChooseServerMetaFile(worker, &home, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZ=\n", "/in/7_1_x.met",
                                 kTable),
            "/in/7_1_x.met");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace Quillomar
