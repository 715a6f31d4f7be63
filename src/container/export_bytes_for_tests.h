/*
 * Builds export file images for tests byte by byte. TBytes appends little-endian integers,
 * doubles, raw bytes and 32-byte zero-padded name fields to a string. The free helpers lay out the
 * file header, table headers, field headers and row records from those pieces, in stored field
 * order. Patch rewrites bytes already appended without changing the size. TScratchFolder gives
 * each test a temporary folder, writes files into it through WriteWholeFile, and deletes it with
 * its contents on destruction.
 */
#pragma once

// Test helpers: export files built byte by byte from the record layouts
// (offsets, sizes, little-endian), independently of the writer and of the
// packed structs, plus a scratch folder per test.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace Quillomar::Testing {

class TBytes {
 public:
  TBytes& U8(uint8_t value) {
    data_.push_back(static_cast<char>(value));
    return *this;
  }
  TBytes& U16(uint16_t value) { return Little(value, 2); }
  TBytes& U32(uint32_t value) { return Little(value, 4); }
  TBytes& U64(uint64_t value) { return Little(value, 8); }
  // The double's bit pattern is moved into an integer through memcpy rather than a cast pointer,
  // then stored low byte first like U64.
  TBytes& F64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return Little(bits, 8);
  }
  TBytes& Raw(std::string_view bytes) {
    data_.append(bytes);
    return *this;
  }
  TBytes& Raw(const std::vector<uint8_t>& bytes) {
    data_.append(bytes.begin(), bytes.end());
    return *this;
  }
  // A 32-byte name field: the text, then zeros.
  TBytes& Name(std::string_view text) {
    // resize both pads and truncates: text of 32 bytes or more keeps only its first 32, so the
    // field can end without any zero byte, the way a damaged record looks.
    std::string field(text);
    field.resize(32, '\0');
    return Raw(field);
  }
  TBytes& Append(const TBytes& other) { return Raw(other.data_); }

  // Overwrites `width` bytes at `at` with a little-endian value.
  void Patch(size_t at, uint64_t value, int width) {
    // There is no bounds check, so at + width must not exceed Size(). Bits above width bytes are
    // dropped. For example, Patch(64, 0x1234, 2) writes 0x34 at 64 and 0x12 at 65.
    for (int i = 0; i < width; ++i) data_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }

  size_t Size() const { return data_.size(); }
  const std::string& Data() const { return data_; }

 private:
  TBytes& Little(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) data_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }

  std::string data_;
};

// The values wrap modulo 256: first 250 with count 8 gives 250 to 255, then 0 and 1.
inline std::vector<uint8_t> SequenceBytes(uint8_t first, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The 90-byte file header, field by field.
struct THandFileHeader {
  // The defaults make a version-2 header with no tables. Bytes appends each GUID vector at
  // whatever length it has, so one that is not 16 bytes shifts every later field.
  uint16_t Version = 2;
  uint16_t MetaVersion = 0;
  std::vector<uint8_t> MetaGUID = std::vector<uint8_t>(16, 0);
  std::vector<uint8_t> ExportID = std::vector<uint8_t>(16, 0);
  std::vector<uint8_t> PrevExportID = std::vector<uint8_t>(16, 0);
  uint16_t Created[8] = {};
  uint16_t EmitentID = 0;
  uint16_t FilialID = 0;
  uint16_t TableCount = 0;
  std::vector<uint8_t> ClientGUID = std::vector<uint8_t>(16, 0);

  // With 16-byte GUIDs this is 2+2+48+16+6+16 = 90 bytes, and the Created words start at offset
  // 52.
  TBytes Bytes() const {
    TBytes bytes;
    bytes.U16(Version).U16(MetaVersion).Raw(MetaGUID).Raw(ExportID).Raw(PrevExportID);
    for (uint16_t word : Created) bytes.U16(word);
    bytes.U16(EmitentID).U16(FilialID).U16(TableCount).Raw(ClientGUID);
    return bytes;
  }
};

// 32+32+8+2+8 = 82 bytes, with the data offset at 64, the field count at 72 and the row count at
// 74.
inline TBytes TableHeaderBytes(std::string_view name, std::string_view alias, uint64_t dataOffset,
                               uint16_t fieldCount, uint64_t rowCount) {
  TBytes bytes;
  bytes.Name(name).Name(alias).U64(dataOffset).U16(fieldCount).U64(rowCount);
  return bytes;
}

// 32+32+1+1+2+1+1 = 70 bytes, with the storage type at 64 and the check type at 69.
inline TBytes FieldHeaderBytes(std::string_view name, std::string_view alias, uint8_t storage,
                               uint8_t target, uint16_t size, uint8_t isKey, uint8_t check) {
  TBytes bytes;
  bytes.Name(name).Name(alias).U8(storage).U8(target).U16(size).U8(isKey).U8(check);
  return bytes;
}

// A row record around a payload.
inline TBytes RowBytes(uint8_t kind, const TBytes& payload) {
  TBytes bytes;
  // The 3-byte header is the kind, then the length cast to 16 bits. A payload longer than 65535
  // bytes stores its size modulo 65536, but all its bytes are still appended.
  bytes.U8(kind).U16(static_cast<uint16_t>(payload.Size())).Append(payload);
  return bytes;
}

// A fresh folder for one test, removed with everything in it afterwards.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::random_device random;
    path_ =
        std::filesystem::temp_directory_path() / ("qm-container-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TScratchFolder() {
    // The error_code overload keeps remove_all from throwing out of the destructor; a failed
    // removal goes unreported.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = File(name);
    WriteWholeFile(path, bytes);
    return path;
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace Quillomar::Testing
