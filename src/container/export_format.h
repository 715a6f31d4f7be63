#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/code_page.h"
#include "platform/date_time.h"
#include "platform/guid.h"

// The records of the export file exactly as stored: packed, little-endian.
// Other sites write and read these bytes, so nothing here may change size or
// order.
static_assert(std::endian::native == std::endian::little,
              "the export records are stored in host order and must be little-endian");

namespace Quillomar {

inline constexpr uint16_t kExportFormatVersion = 2;
// Names are stored in 32 bytes with a terminating zero.
inline constexpr size_t kStoredNameSize = 32;
inline constexpr size_t kMaxStoredNameLength = kStoredNameSize - 1;

// Storage types of values in rows (the TFieldType codes; CHAR is read as text).
inline constexpr uint8_t kStorageText = 0;
inline constexpr uint8_t kStorageNumber = 1;
inline constexpr uint8_t kStorageDateTime = 2;
inline constexpr uint8_t kStorageBinary = 3;
inline constexpr uint8_t kStorageChar = 4;

// The longest binary value the format allows.
inline constexpr size_t kMaxBinaryLength = 4096;

// A row record: kind (1 byte), payload length (2 bytes), then the payload.
inline constexpr size_t kRowHeaderSize = 3;
inline constexpr size_t kMaxPayloadLength = 65535;

// Row kinds: what the importer does with a row.
inline constexpr uint8_t kRowInsert = 0;  // make present: insert, or update the row with its key
inline constexpr uint8_t kRowUpdate = 1;  // the same as an insert
inline constexpr uint8_t kRowDelete = 2;  // remove the row with its key
inline constexpr uint8_t kRowSkip = 3;    // leave alone
inline constexpr uint8_t kRowKindCount = 4;

// "INSERT", "UPDATE", "DELETE" or "SKIP"; nullptr for any other kind.
inline const char* RowKindName(uint8_t kind) {
  static constexpr const char* kNames[kRowKindCount] = {"INSERT", "UPDATE", "DELETE", "SKIP"};
  return kind < kRowKindCount ? kNames[kind] : nullptr;
}

#pragma pack(push, 1)

struct TFileHeaderStore_v2 {
  uint16_t Version = 0;
  uint16_t MetaVersion = 0;
  TGUID MetaGUID{};
  TGUID ExportID{};
  TGUID PrevExportID{};
  TSystemTime CreatedUTC;  // Windows SYSTEMTIME, in UTC
  uint16_t EmitentID = 0;
  uint16_t FilialID = 0;
  uint16_t TableCount = 0;
  TGUID ClientGUID{};
};

struct TTableHeaderStore {
  char TableName[kStoredNameSize] = {};
  char TableAlias[kStoredNameSize] = {};
  uint64_t DataOffset = 0;
  uint16_t FieldCount = 0;
  uint64_t RowCount = 0;
};

struct TFieldHeaderStore {
  char FieldName[kStoredNameSize] = {};
  char FieldAlias[kStoredNameSize] = {};
  uint8_t StorageType = 0;
  uint8_t TargetType = 0;
  uint16_t FieldSize = 0;
  uint8_t IsKey = 0;
  uint8_t CheckType = 0;
};

#pragma pack(pop)

static_assert(sizeof(TSystemTime) == 16);
static_assert(sizeof(TFileHeaderStore_v2) == 90);
static_assert(sizeof(TTableHeaderStore) == 82);
static_assert(sizeof(TFieldHeaderStore) == 70);
static_assert(offsetof(TFileHeaderStore_v2, CreatedUTC) == 52);
static_assert(offsetof(TFileHeaderStore_v2, ClientGUID) == 74);
static_assert(offsetof(TTableHeaderStore, DataOffset) == 64);
static_assert(offsetof(TTableHeaderStore, RowCount) == 74);
static_assert(offsetof(TFieldHeaderStore, StorageType) == 64);
static_assert(offsetof(TFieldHeaderStore, CheckType) == 69);

struct TFieldHeader : TFieldHeaderStore {
  // A writer's link from the field to its source column while writing; never stored.
  void* Source = nullptr;
};

struct TTableHeader : TTableHeaderStore {
  std::vector<TFieldHeader> Fields;
};

struct TFileHeader : TFileHeaderStore_v2 {
  TFileHeader() { Version = kExportFormatVersion; }
  std::vector<TTableHeader> Tables;
};

// A stored name as its bytes in the file's code page: the bytes up to the
// first zero byte (all 32 bytes when a damaged record has none).
std::string StoredName(const char (&field)[kStoredNameSize]);

// Stores a UTF-8 name in the code page, cut to its first 31 characters there
// (one byte each), zero-filled. A character the code page lacks raises an
// error naming `what` ("the name of table 0", say) and the name.
void SetStoredName(char (&field)[kStoredNameSize], std::string_view name,
                   const TCodePage& codePage = TCodePage::Windows1251(),
                   std::string_view what = "a stored name");

// The current time as a UTC SYSTEMTIME.
TSystemTime SystemTimeNowUTC();

// "YYYY-MM-DD HH:MM:SS.mmm", the fields as stored (no checks, no time zones).
std::string SystemTimeText(const TSystemTime& time);

}  // namespace Quillomar
