/*
 * Tests the exchange messages and file sets: the default XML of a fresh response, a UTC timestamp
 * under a non-UTC zone, and the export-to-request type mapping with its stored ordinals. It also
 * covers XML and Assign round trips, response naming, file-set paths and stems, rejection of
 * identities that are not 32 hexadecimal digits, and the replication exception family. The XML is
 * checked by parsing the SaveToString output with pugixml.
 */
#include "exchange/messages/messages.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include "archive/test_time_zone.h"
#include "archive/time_bias.h"
#include "exchange/messages/exchange_errors.h"
#include "platform/date_time.h"
#include "platform/fake_env.h"

namespace Quillomar {
namespace {

// Thirty-two hexadecimal digits, the form that the descriptor's name functions accept.
constexpr const char* kExportID = "0123456789ABCDEF0123456789ABCDEF";

// A parse failure is only a non-fatal expectation and returns an empty document, so the later
// ASSERT on the root element stops the test.
pugi::xml_document Parse(const std::string& xml) {
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(xml.c_str()));
  return document;
}

TEST(Response, FreshlyConstructedSavesAsTheDefaultAnswer) {
  double before = CurrentExportDate();
  TResponse response;
  // Allows one second of slack, 1/86400 since the date counts days, below the reading taken before
  // construction.
  EXPECT_GE(response.TimeStamp, before - 1.0 / 86400);
  pugi::xml_document document = Parse(response.SaveToString());
  pugi::xml_node root = document.child("Response");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.attribute("Version").value(), "1");
  EXPECT_STREQ(root.attribute("ResponseCode").value(), "SUCCESS");
  EXPECT_STREQ(root.attribute("ResponseType").value(), "UNKNOWN");
  // An empty ResponseMessage is not written at all; the empty ExportIDs below are likewise absent.
  EXPECT_FALSE(root.attribute("ResponseMessage"));
  for (const char* name : {"RequestData", "ResponseData"}) {
    pugi::xml_node descriptor = root.child(name);
    ASSERT_TRUE(descriptor) << name;
    EXPECT_FALSE(descriptor.attribute("ExportID")) << name;
    EXPECT_STREQ(descriptor.attribute("Status").value(), "NEW") << name;
  }
  // Property order: the base's, then the response's own.
  std::vector<std::string> order;
  // The full attribute list is compared, so the base's properties must come first, and empty text
  // and nested descriptors add no attributes.
  for (pugi::xml_attribute attribute : root.attributes()) order.push_back(attribute.name());
  EXPECT_EQ(order,
            (std::vector<std::string>{"Version", "TimeStamp", "ResponseType", "ResponseCode"}));
}

TEST(Response, IsStampedWithTheCurrentTimeInUTC) {
  // A moment when New York is on daylight time, so the zone's offset is nonzero and a local-time
  // stamp would differ from the UTC one.
  constexpr int64_t kJuly2024 = 1721044800;  // 2024-07-15 12:00 UTC, daylight time in New York
  TTestTimeZone zone(kNewYorkZone);
  // The fake clock takes microseconds, hence the factor of 1000000.
  TFakeEnv env(1, kJuly2024 * 1000000);
  TResponse response;
  // The stamp must equal the UTC value to within 1e-9 of a day; a local-time stamp would be hours
  // off.
  EXPECT_NEAR(response.TimeStamp, UnixToDateTime(kJuly2024), 1e-9);
}

TEST(Request, TypeFollowsTheExportTypeByMeaning) {
  const std::pair<TExportType, TRequestType> cases[] = {
      {TExportType::FULL, TRequestType::REPLICATION},
      {TExportType::INCREMENTAL, TRequestType::REPLICATION},
      {TExportType::COMPARISON, TRequestType::COMPARISON},
      {TExportType::COMPARISON_MERGE, TRequestType::COMPARISON_MERGE},
      {TExportType::CORRECTION_COMPARE, TRequestType::CORRECTION_COMPARE},
      {TExportType::CORRECTION_COMPARE_AUTO, TRequestType::CORRECTION_COMPARE_AUTO},
      {TExportType::CORRECTION_MERGE, TRequestType::CORRECTION_MERGE},
  };
  // Each case uses a fresh request, which shows that SetExport moves the type away from UNKNOWN
  // and copies the descriptor's fields along with it.
  for (auto [exportType, requestType] : cases) {
    TExportFile descriptor;
    descriptor.ExportID = kExportID;
    descriptor.Type = exportType;
    descriptor.EmitentID = 12;
    TRequest request;
    EXPECT_EQ(request.RequestType, TRequestType::UNKNOWN);
    request.SetExport(descriptor);
    EXPECT_EQ(request.RequestType, requestType) << EnumName(exportType);
    EXPECT_EQ(request.RequestData.Type, exportType);
    EXPECT_EQ(request.RequestData.EmitentID, 12u);
  }
  // The ordinals are those the other sites store.
  EXPECT_EQ(static_cast<int>(TRequestType::REPLICATION), 3);
  // The ordinals are pinned because other sites store them as numbers; reordering the enumerators
  // would change what those sites read.
  EXPECT_EQ(static_cast<int>(TRequestType::CORRECTION_COMPARE_AUTO), 6);
  EXPECT_EQ(static_cast<int>(TResponseCode::FAILED_NEED_CORR), 2);
}

TEST(Request, RoundTripsThroughXmlAndAssign) {
  TExportFile descriptor;
  descriptor.ExportID = kExportID;
  descriptor.PrevExportID = "FEDCBA9876543210FEDCBA9876543210";
  descriptor.ChangeID = 1234567890123ull;
  descriptor.EmitentID = 7;
  descriptor.FilialID = 1;
  descriptor.ExportDate = 45000.25;
  descriptor.Type = TExportType::INCREMENTAL;
  descriptor.Status = TExportStatus::OUTBOX;
  descriptor.GMTBias = -180;
  TRequest request;
  request.SetExport(descriptor);

  TRequest loaded;
  // Saving the loaded request must give the same XML again, so every property survives text form,
  // including the 13-digit ChangeID and the negative GMTBias.
  loaded.LoadFromString(request.SaveToString());
  EXPECT_EQ(loaded.SaveToString(), request.SaveToString());
  EXPECT_EQ(loaded.RequestType, TRequestType::REPLICATION);
  EXPECT_EQ(loaded.RequestData.ChangeID, 1234567890123ull);
  EXPECT_EQ(loaded.RequestData.GMTBias, -180);

  TResponse response;
  response.RequestData.Assign(loaded.RequestData);
  response.ResponseData.Assign(descriptor);
  TResponse copy;
  // Assign of a whole response must also copy the nested descriptors, as the equal XML shows.
  copy.Assign(response);
  EXPECT_EQ(copy.SaveToString(), response.SaveToString());
  // A request is not a response.
  EXPECT_THROW(copy.LoadFromString(request.SaveToString()), Exception);
}

TEST(Response, IsNamedByTheExportItCarriesOrElseByTheRequest) {
  TResponse response;
  response.RequestData.ExportID = kExportID;
  response.RequestData.EmitentID = 7;
  response.RequestData.FilialID = 1;
  // With only RequestData set, ResponseData's ExportID is empty, so the name comes from the
  // request.
  EXPECT_FALSE(response.CarriesExport());
  EXPECT_EQ(response.FileName(), response.RequestData.ResponseFileName());
  // Any non-empty ExportID switches the name to ResponseData.
  response.ResponseData.ExportID = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  response.ResponseData.EmitentID = 7;
  response.ResponseData.FilialID = 1;
  EXPECT_TRUE(response.CarriesExport());
  EXPECT_EQ(response.FileName(), response.ResponseData.ResponseFileName());
}

TEST(ExchangeFileSet, NamesShareOneStemInOneFolder) {
  TRequestData descriptor;
  descriptor.ExportID = kExportID;
  descriptor.EmitentID = 7;
  descriptor.FilialID = 1;
  // The set keeps a reference to this TRequestData, which lives until the end of the test.
  TExchangeFileSet set(descriptor, "/srv/home/inbox");
  const std::string paths[] = {set.DataFile(), set.MetaFile(), set.RequestFile(),
                               set.ResponseFile(), set.SignatureFile()};
  // The stem comes from the response name; all five paths must share it and differ only in their
  // four-character suffix.
  std::string stem = ExchangeFileStem(descriptor.ResponseFileName());
  EXPECT_EQ(stem, std::string("7_1_") + kExportID);
  for (const std::string& path : paths) {
    // The expected length is the folder with its slash, plus the stem, plus a four-character
    // suffix.
    EXPECT_EQ(path.size(), std::string("/srv/home/inbox/").size() + stem.size() + 4) << path;
    EXPECT_EQ(path.substr(0, path.size() - 4), "/srv/home/inbox/" + stem) << path;
  }
  // ".met" is exactly four characters long and leaves no stem, so it raises.
  EXPECT_THROW(ExchangeFileStem(".met"), EConvertError);
  // Each kind by its own name, so that no two kinds can share one.
  EXPECT_EQ(set.DataFile(), "/srv/home/inbox/" + stem + ".exp");
  EXPECT_EQ(set.MetaFile(), "/srv/home/inbox/" + stem + ".met");
  EXPECT_EQ(set.RequestFile(), "/srv/home/inbox/" + stem + ".req");
  EXPECT_EQ(set.ResponseFile(), "/srv/home/inbox/" + stem + ".rsp");
  EXPECT_EQ(set.SignatureFile(), "/srv/home/inbox/" + stem + ".sig");
}

TEST(ExchangeFileSet, IdentityFromAMessageMustBe32HexDigitsToNameFiles) {
  // As another site might send it.
  TRequest request;
  // A parent-directory path, 31 digits and a slash, 33 digits, and non-hexadecimal digits: each
  // one loads as-is but must form no file name.
  const std::string hostile[] = {"../../../etc/passwd", "0123456789ABCDEF0123456789ABCDE/",
                                 "0123456789ABCDEF0123456789ABCDEF0",
                                 "ZZ23456789ABCDEF0123456789ABCDEF"};
  for (const std::string& exportID : hostile) {
    request.LoadFromString("<Request RequestType=\"REPLICATION\"><RequestData ExportID=\"" +
                           exportID + "\" /></Request>");
    // Loading does not check the identity; only the name functions do.
    EXPECT_EQ(request.RequestData.ExportID, exportID);
    EXPECT_THROW(request.RequestData.DataFileName(), EConvertError) << exportID;
    // The set raises as well, because it builds its paths with the same name functions.
    EXPECT_THROW(TExchangeFileSet(request.RequestData, "/srv").ResponseFile(), EConvertError)
        << exportID;
  }
  request.RequestData.ExportID.clear();
  // An empty identity is also rejected; the test asserts only the general Exception type.
  EXPECT_THROW(request.RequestData.MetaFileName(), Exception);
}

// A replication manager declared later exposes the exceptions as its members.
struct TSomeReplicationManager : TReplicationExceptions {};

TEST(ExchangeErrors, FormOneFamilyReachableThroughTheManager) {
  // Throws one of four kinds chosen by number, so a single catch of the base type can show that
  // they all share it.
  auto raise = [](int kind) {
    switch (kind) {
      case 0:
        throw TSomeReplicationManager::EReplicationCommError("Cannot download",
                                                             "connection refused");
      case 1:
        throw TSomeReplicationManager::EReplicationConfigError("No FTP site is configured");
      case 2:
        throw TSomeReplicationManager::EReplicationOrderError("Out of order");
      default:
        throw TSomeReplicationManager::EIntegrityError("reserved");
    }
  };
  for (int kind = 0; kind < 4; ++kind) {
    try {
      raise(kind);
    } catch (const TSomeReplicationManager::EReplicationError& error) {
      // Each kind must carry a non-empty message.
      EXPECT_NE(std::string(error.what()), "");
      continue;
    }
    // Reached only if raise returns without throwing.
    ADD_FAILURE() << kind;
  }
  EReplicationCommError error("Cannot download", "connection refused");
  // The message joins the text and the cause with ": ", and Cause returns the cause alone.
  EXPECT_STREQ(error.what(), "Cannot download: connection refused");
  EXPECT_EQ(error.Cause(), "connection refused");
  // A compile-time check that the whole family derives from the general Exception.
  static_assert(std::is_base_of_v<Exception, EReplicationError>);
}

}  // namespace
}  // namespace Quillomar
