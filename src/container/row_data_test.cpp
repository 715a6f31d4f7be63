/*
 * Tests TRowDataHandler on both sides. Written records are compared byte for byte with payloads
 * built by TBytes and wrapped by Testing::RowBytes. Reading tests load a payload through Loaded
 * and read the values back in field order. Other cases cover appends refused without writing, the
 * 16-bit payload cap, the binary length limit, caller buffers that are too small, and the overflow
 * raised by every reader.
 */
#include "container/row_data.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>

#include "container/export_bytes_for_tests.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

using Testing::TBytes;

// RecordSize covers only the header, so this joins the header with the payload up to
// PayloadLength; bytes beyond the length never count.
std::string RecordBytes(const TRowDataHandler& row) {
  return std::string(reinterpret_cast<const char*>(row.Record()), row.RecordSize()) +
         std::string(reinterpret_cast<const char*>(row.Payload()), row.PayloadLength());
}

// A reader's handler holding the given payload.
std::unique_ptr<TRowDataHandler> Loaded(const TBytes& payload, uint8_t kind = 0) {
  // The capacity is exactly header plus payload, so SetHeader accepts the length and the payload
  // fills the block.
  auto row = std::make_unique<TRowDataHandler>(3 + payload.Size());
  row->SetHeader(kind, static_cast<uint16_t>(payload.Size()));
  std::memcpy(row->Payload(), payload.Data().data(), payload.Size());
  return row;
}

TEST(RowDataHandler, WritesEachEncodingAsTheRecordLayoutSays) {
  // The expected payload has 4 bytes for "AB", 2 for the empty text, 5 for the number, 1 for the
  // NULL number, 8 for the date and 5 for the bytes.
  TRowDataHandler row(3 + 100);
  row.SetKind(2);
  row.WriteText("AB");
  row.WriteText("");
  row.WriteNumber(EncodeNumber("123.45"));
  TOraNumber null{};
  // An all-zero TOraNumber has length byte 0 and is written as that single byte.
  row.WriteNumber(null);
  row.WriteDateTime(41640.5);
  uint8_t raw[] = {3, 0, 0xDE, 0xAD, 0xBF};
  // The first two bytes are the 16-bit length, which is 3 on a little-endian host;
  // WriteBytes(const void*) reads them and writes the three bytes after them.
  row.WriteBytes(raw);

  TBytes payload;
  payload.U16(2)
      .Raw("AB")
      .U16(0)
      .U8(4)
      .U8(194)
      .U8(2)
      .U8(24)
      .U8(46)
      .U8(0)
      .F64(41640.5)
      .U16(3)
      .U8(0xDE)
      .U8(0xAD)
      .U8(0xBF);
  EXPECT_EQ(RecordBytes(row), Testing::RowBytes(2, payload).Data());
}

TEST(RowDataHandler, ResetKeepsTheKindAndStartsAnEmptyPayload) {
  TRowDataHandler row(3 + 10);
  EXPECT_EQ(row.Kind(), 0);
  row.SetKind(3);
  row.WriteText("xyz");
  row.Reset();
  EXPECT_EQ(row.Kind(), 3);
  EXPECT_EQ(row.PayloadLength(), 0);
  EXPECT_EQ(row.Position(), 0u);
  row.WriteDateTime(1.0);
  EXPECT_EQ(row.PayloadLength(), 8);
}

TEST(RowDataHandler, ValueThatDoesNotFitRaisesBeforeWritingAnything) {
  // After "ab" takes 4 of the 6 bytes, only 2 are left, and each value tried next needs more.
  TRowDataHandler row(3 + 6);
  row.WriteText("ab");  // 4 bytes
  std::string before = RecordBytes(row);
  EXPECT_THROW(row.WriteText("abc"), Exception);
  EXPECT_THROW(row.WriteDateTime(1.0), Exception);
  EXPECT_THROW(row.WriteNumber(EncodeNumber("123.45")), Exception);
  uint8_t raw[] = {1, 0, 7};
  EXPECT_THROW(row.WriteBytes(raw), Exception);
  EXPECT_EQ(RecordBytes(row), before);
  EXPECT_EQ(row.Position(), 4u);
  // The zeroed block shows that no refused value left bytes behind.
  EXPECT_EQ(std::memcmp(row.Payload() + 4, "\0\0", 2), 0);
  // An empty text needs exactly the 2 bytes that are left.
  row.WriteText("");  // exactly fills the block
  EXPECT_EQ(row.PayloadLength(), 6);
}

TEST(RowDataHandler, RefusesANumberLengthAbove21) {
  TRowDataHandler row(3 + 100);
  TOraNumber number{};
  number[0] = 22;
  EXPECT_THROW(row.WriteNumber(number.data()), Exception);
  EXPECT_EQ(row.PayloadLength(), 0);
}

TEST(RowDataHandler, PayloadNeverOutgrowsItsSixteenBitLength) {
  // The block is larger than 65535 bytes, but room_ is capped there, so 65533 + 2 fills it and
  // even an empty text no longer fits.
  TRowDataHandler row(3 + 70000);
  std::string text(65533, 'x');
  row.WriteText(text);  // 65535 bytes
  EXPECT_EQ(row.PayloadLength(), 65535);
  EXPECT_THROW(row.WriteText(""), Exception);
  EXPECT_EQ(row.PayloadLength(), 65535);
}

TEST(RowDataHandler, RefusesBinaryValuesLongerThanTheFormatAllows) {
  TRowDataHandler row(3 + 10000);
  // 4097 bytes exceed the binary limit; 4096 bytes are accepted and take 4098 with the prefix.
  std::vector<uint8_t> bytes(4097, 1);
  EXPECT_THROW(row.WriteBytes(bytes.data(), bytes.size()), Exception);
  row.WriteBytes(bytes.data(), 4096);
  EXPECT_EQ(row.PayloadLength(), 4098);
}

TEST(RowDataHandler, ReadsBackWhatWasWritten) {
  TBytes payload;
  // Covers each encoding, including a stored NULL number as a single length byte 0.
  payload.U16(5)
      .Raw("hello")
      .U16(0)
      .U8(3)
      .U8(62)
      .U8(100)
      .U8(102)
      .U8(0)
      .F64(0.0)
      .F64(41640.5)
      .U16(2)
      .U8(1)
      .U8(2);
  auto row = Loaded(payload);
  EXPECT_EQ(row->ReadText(), "hello");
  EXPECT_EQ(row->ReadText(), "");
  TOraNumber minusOne = row->ReadNumber();
  EXPECT_EQ(minusOne[0], 3);
  EXPECT_EQ(NumberToText(minusOne.data()), "-1");
  // A stored length of 0 comes back as the in-memory NULL mark.
  EXPECT_EQ(row->ReadNumber()[0], kNullNumberMark);
  EXPECT_EQ(row->ReadDateTime(), 0.0);
  EXPECT_EQ(row->ReadDateTime(), 41640.5);
  uint8_t buffer[2];
  EXPECT_EQ(row->ReadBytes(buffer, sizeof buffer), 2);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(row->Position(), payload.Size());
}

TEST(RowDataHandler, BytesTooLongForTheCallersBufferAreLeftUnread) {
  TBytes payload;
  payload.U16(4).U8(1).U8(2).U8(3).U8(4);
  auto row = Loaded(payload);
  // The buffer keeps its 9s and the position stays 0: nothing was read or skipped.
  uint8_t buffer[3] = {9, 9, 9};
  EXPECT_EQ(row->ReadBytes(buffer, sizeof buffer), 4);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(row->Position(), 0u);
}

TEST(RowDataHandler, ReadingPastThePayloadRaisesRowPositionOverflow) {
  struct TCase {
    const char* Name;
    TBytes Payload;
    std::function<void(TRowDataHandler&)> Read;
  };
  std::vector<TCase> cases;
  // One byte cannot hold a 2-byte text length.
  cases.push_back({"text length cut", TBytes().U8(5), [](TRowDataHandler& r) { r.ReadText(); }});
  cases.push_back(
      {"text body cut", TBytes().U16(5).Raw("abc"), [](TRowDataHandler& r) { r.ReadText(); }});
  cases.push_back({"number body cut", TBytes().U8(4).U8(194).U8(2),
                   [](TRowDataHandler& r) { r.ReadNumber(); }});
  cases.push_back({"empty payload", TBytes(), [](TRowDataHandler& r) { r.ReadNumber(); }});
  cases.push_back(
      {"date cut", TBytes().U32(0).U16(0), [](TRowDataHandler& r) { r.ReadDateTime(); }});
  cases.push_back({"bytes cut", TBytes().U16(3).U8(1), [](TRowDataHandler& r) {
                     uint8_t b[8];
                     r.ReadBytes(b, sizeof b);
                   }});
  // The first text uses the whole payload, so the second read starts at the end.
  cases.push_back({"second value", TBytes().U16(1).Raw("a"), [](TRowDataHandler& r) {
                     r.ReadText();
                     r.ReadText();
                   }});
  for (TCase& c : cases) {
    auto row = Loaded(c.Payload);
    try {
      c.Read(*row);
      ADD_FAILURE() << c.Name;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "Row position overflow!") << c.Name;
    }
  }
}

TEST(RowDataHandler, StoredNumberLongerThan21IsRefusedOnReading) {
  TBytes payload;
  // All 30 bytes are present, so the readable check passes and only the length limit refuses the
  // number.
  payload.U8(30);
  for (int i = 0; i < 30; ++i) payload.U8(2);
  auto row = Loaded(payload);
  EXPECT_THROW(row->ReadNumber(), Exception);
}

}  // namespace
}  // namespace Quillomar
