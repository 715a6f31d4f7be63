/*
 * Checks the export reader, its row lists and the table reader against files built byte by byte
 * with TextTableFile. Its layout is 242 bytes of headers, then records of a 3-byte head and a
 * length-prefixed text, so each test can work out every offset, kind and text it expects. Failures
 * are checked against their exact messages. Some tests change process-wide state (TMPDIR through
 * ScopedTmpDir, the file-size limit, the SIGXFSZ disposition) and put it back in the same test.
 * One test runs its check in a forked child that cannot start threads.
 */
#include "container/export_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "container/advreader.h"
#include "container/export_bytes_for_tests.h"
#include "platform/error_text_for_tests.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

using Testing::TBytes;

// One table of `rows` rows, each holding one text field "row <n>" padded to
// `width` characters.
std::string TextTableFile(uint64_t rows, size_t width = 0) {
  Testing::THandFileHeader file;
  file.TableCount = 1;
  TBytes bytes = file.Bytes();
  // The rows start right after the file, table and field headers, whose sizes add up to 242; the
  // RowList tests expect row 0's entry at exactly this offset.
  uint64_t dataOffset = 90 + 82 + 70;
  bytes.Append(Testing::TableHeaderBytes("T", "", dataOffset, 1, rows));
  bytes.Append(Testing::FieldHeaderBytes("S", "", 0, 0, 100, 0, 0));
  for (uint64_t r = 0; r < rows; ++r) {
    std::string text = "row " + std::to_string(r);
    // resize here only pads. With width 0, or a width below the text's length, the text stays as
    // it is; with width 90, "row 7" gets 85 dots after it.
    text.resize(std::max(width, text.size()), '.');
    // The kind cycles 0..3 by row. The payload is a 16-bit length followed by the text, so "row 0"
    // gives a 7-byte payload; the tests count each record as a 3-byte head plus that payload.
    bytes.Append(Testing::RowBytes(static_cast<uint8_t>(r % 4),
                                   TBytes().U16(static_cast<uint16_t>(text.size())).Raw(text)));
  }
  return bytes.Data();
}

using Testing::Message;

// Points TMPDIR at a folder for one scope, then restores the earlier value, or removes the
// variable if it was unset, so later tests see the environment they started with.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& value) {
    const char* old = std::getenv("TMPDIR");
    // had_ tells an unset variable apart from one set to an empty value, which the destructor must
    // restore as it was.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ExportReader, GetDataReadsUpToTheLastByteAndNoFurther) {
  Testing::TScratchFolder folder;
  std::string bytes = TextTableFile(3);
  std::string path = folder.Write("x.dat", bytes);
  TExportReader reader;
  reader.Open(path);
  // FileSize must equal the bytes written, so the offsets used below are exact.
  ASSERT_EQ(reader.FileSize(), bytes.size());
  char buffer[16];
  // The arguments are size, buffer, offset: this reads exactly the last 10 bytes, and one byte
  // more is past the end.
  reader.GetData(10, buffer, bytes.size() - 10);
  EXPECT_EQ(std::string(buffer, 10), bytes.substr(bytes.size() - 10));
  EXPECT_EQ(Message([&] { reader.GetData(11, buffer, bytes.size() - 10); }),
            "TExportReader::GetData: attempt to read past end of file!");
  // An offset of UINT64_MAX can never be reached, and it is refused as wrong arguments rather than
  // as a read past the end.
  EXPECT_EQ(Message([&] { reader.GetData(1, buffer, UINT64_MAX); }),
            "TExportReader::GetData: wrong arguments!");
  // A size of 131073 is refused at offset 0, and with wrong arguments even though the 272-byte
  // file is far shorter, so the size check comes first and 131072 bytes is the most one call
  // reads.
  std::vector<char> big(131073);
  EXPECT_EQ(Message([&] { reader.GetData(131073, big.data(), 0); }),
            "TExportReader::GetData: wrong arguments!");
}

TEST(ExportReader, ReadsAcrossWindowsInAnyOrder) {
  Testing::TScratchFolder folder;
  // With width 90 each record is 3 + 92 = 95 bytes, so 4000 rows plus 242 header bytes make 380242
  // bytes.
  std::string bytes = TextTableFile(4000, 90);  // ~380 KB: several windows
  std::string path = folder.Write("x.dat", bytes);
  TExportReader reader;
  reader.Open(path);
  std::mt19937 random(7);
  std::vector<char> buffer(131072);
  for (int i = 0; i < 2000; ++i) {
    // About one read in three asks for up to 131072 bytes, the rest for fewer than 200; the offset
    // is drawn so that offset + size never passes the end of the file.
    size_t size = random() % 3 == 0 ? random() % 131073 : random() % 200;
    size = std::min(size, bytes.size());
    uint64_t offset = random() % (bytes.size() - size + 1);
    reader.GetData(size, buffer.data(), offset);
    ASSERT_EQ(std::string(buffer.data(), size), bytes.substr(offset, size))
        << offset << "+" << size;
  }
}

TEST(ExportReader, RefusesAVersion1FileBeforeReadingTables) {
  Testing::TScratchFolder folder;
  Testing::THandFileHeader file;
  file.Version = 1;
  file.TableCount = 60000;  // would be damage, but the version is told first
  std::string path = folder.Write("v1.dat", file.Bytes().Data());
  TExportReader reader;
  std::string message = Message([&] { reader.Open(path); });
  EXPECT_NE(message.find("format version 1"), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
  // A refused file leaves the reader closed.
  EXPECT_FALSE(reader.IsOpen());
}

TEST(ExportReader, RefusesAFileShorterThanItsHeader) {
  Testing::TScratchFolder folder;
  std::string path =
      folder.Write("short.dat", Testing::THandFileHeader().Bytes().Data().substr(0, 89));
  TExportReader reader;
  std::string message = Message([&] { reader.Open(path); });
  EXPECT_NE(message.find(path), std::string::npos) << message;
  // Cut to 89 bytes, the file header is incomplete, and the message must name both the path and
  // the length actually found.
  EXPECT_NE(message.find("89 bytes"), std::string::npos) << message;
}

TEST(ExportReader, MissingFileRaisesTheSystemErrorNamingIt) {
  TExportReader reader;
  try {
    reader.Open("/nonexistent/export.dat");
    FAIL();
  } catch (const EOSError& error) {
    // The error keeps the system's errno (ENOENT here) along with the path.
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("/nonexistent/export.dat"), std::string::npos);
  }
}

TEST(RowList, AppendsInBatchesOf11915Entries) {
  Testing::TScratchFolder folder;
  // 11915 entries fit in one append; one row more needs a second.
  for (uint64_t rows : {uint64_t{11915}, uint64_t{11916}}) {
    std::string path = folder.Write("rows.dat", TextTableFile(rows));
    TExportReader reader;
    reader.Open(path);
    TExportReader::TRowList list;
    reader.FillRowList(0, list);
    EXPECT_EQ(list.Count(), rows);
    EXPECT_EQ(list.Appends(), rows == 11915 ? 1u : 2u);
    // Entries point at their records.
    uint64_t offset = 90 + 82 + 70;
    for (uint64_t r = 0; r < rows; ++r) {
      TExportReader::TRowList::TEntry entry = list.GetEntry(r);
      ASSERT_EQ(entry.Offset, offset) << r;
      // Records follow one another with no gap: row 0 sits at 242 with a 7-byte payload, so row 1
      // starts at 242 + 3 + 7 = 252.
      ASSERT_EQ(entry.Kind, r % 4);
      ASSERT_EQ(entry.PayloadLength, 2 + ("row " + std::to_string(r)).size());
      offset += 3 + entry.PayloadLength;
    }
    // The file holds the entries as stored: kind, length, offset.
    uint8_t raw[11];
    // Entries take 11 bytes each in the list's file, so offset 11 * 11914 is entry 11914, whose
    // first byte is its kind, 11914 % 4 = 2. One byte at 11 * rows lies past the last entry.
    list.GetData(11, raw, 11 * 11914);
    EXPECT_EQ(raw[0], 11914 % 4);
    EXPECT_EQ(Message([&] { list.GetData(1, raw, 11 * rows); }),
              "TRowList::GetData: attempt to read past end of file!");
  }
}

// Checks every entry of a filled row list of TextTableFile(rows) and every
// row read through a table reader; returns what is wrong, or "".
std::string CheckEveryRow(const std::string& path, uint64_t rows) {
  TExportReader reader;
  reader.Open(path);
  TExportReader::TRowList list;
  reader.FillRowList(0, list);
  if (list.Count() != rows) return "count " + std::to_string(list.Count());
  // (rows + 11914) / 11915 rounds up: 4 * 11915 + 5 rows give 5 appends, and 0 rows give none.
  if (list.Appends() != (rows + 11914) / 11915) return "appends " + std::to_string(list.Appends());
  uint64_t offset = 90 + 82 + 70;
  for (uint64_t r = 0; r < rows; ++r) {
    TExportReader::TRowList::TEntry entry = list.GetEntry(r);
    size_t length = 2 + ("row " + std::to_string(r)).size();
    if (entry.Offset != offset || entry.Kind != r % 4 || entry.PayloadLength != length)
      return "entry " + std::to_string(r);
    offset += 3 + length;
  }
  // The same rows are then read through a table reader, so the check covers the records the list
  // points at as well as the list itself.
  TTableReader table(reader, 0);
  for (uint64_t r = 0; r < rows; ++r) {
    table.SetRow(r);
    if (table.FieldAsText(0) != "row " + std::to_string(r)) return "row " + std::to_string(r);
  }
  return "";
}

// More appends than the writer's ring has blocks, so every block is filled
// again while earlier ones may still be written.
TEST(RowList, ListsOfManyAppendsHoldEveryRow) {
  Testing::TScratchFolder folder;
  const uint64_t rows = 4 * 11915 + 5;  // five appends
  std::string path = folder.Write("rows.dat", TextTableFile(rows));
  EXPECT_EQ(CheckEveryRow(path, rows), "");
}

// Where no second thread can be started, the appends are written in turn as
// the scan goes. Run in a child process that may not start threads: as a user
// of its own (dropping root, which no process limit binds) with a limit of
// one process.
TEST(RowList, WithoutASecondThreadTheAppendsAreWrittenInTurn) {
  Testing::TScratchFolder folder;
  const uint64_t rows = 4 * 11915 + 5;
  std::string path = folder.Write("rows.dat", TextTableFile(rows));
  int report[2];
  // The child reports through this pipe; an empty report means every row was right.
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string outcome;
    // setgid has to come before setuid, because once the user is dropped the process can no longer
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      outcome = "cannot leave root: " + std::string(strerror(errno));
    } else {
      rlimit one{1, 1};
      // RLIMIT_NPROC counts the user's processes and threads, so with a limit of one the probe
      // thread should fail with std::system_error. The scan runs only when it does.
      setrlimit(RLIMIT_NPROC, &one);
      try {
        std::thread probe([] {});
        probe.join();
        outcome = "a thread still starts";
      } catch (const std::system_error&) {
        try {
          outcome = CheckEveryRow(path, rows);
        } catch (const std::exception& error) {
          outcome = error.what();
        }
      }
    }
    // The child always reports through the pipe and leaves with _exit, which skips the atexit
    // handlers and static destructors it inherited from the parent. A failed check therefore shows
    // up as a non-empty report.
    ssize_t ignored = write(report[1], outcome.data(), outcome.size());
    (void)ignored;
    _exit(0);
  }
  // The parent closes its write end so that read returns 0 once the child has closed its own.
  close(report[1]);
  std::string outcome;
  char buffer[256];
  ssize_t got;
  while ((got = read(report[0], buffer, sizeof buffer)) > 0) outcome.append(buffer, got);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(outcome, "");
}

// Appends are written while the scan goes on; a failed append must still be
// raised ahead of damage the scan finds further on, and stop the list where a
// scan in turn would have stopped it.
TEST(RowList, FailedAppendIsRaisedBeforeLaterDamage) {
  Testing::TScratchFolder folder;
  // 2 * 11915 + 10 rows need three appends. Cutting two bytes leaves the last record's payload
  // short, which FillRowList reports as running past the end.
  std::string bytes = TextTableFile(2 * 11915 + 10);
  bytes.resize(bytes.size() - 2);  // the last row's payload runs past the end
  std::string path = folder.Write("rows.dat", bytes);
  TExportReader reader;
  reader.Open(path);
  EXPECT_NE(Message([&] {
              TExportReader::TRowList list;
              reader.FillRowList(0, list);
            }).find("past the end"),
            std::string::npos);

  // The temporary file may hold the first append only.
  TExportReader::TRowList list;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  // A soft limit of 11915 * 11 bytes holds exactly one append's entries, so writing the second
  // append fails.
  low.rlim_cur = 11915 * 11;
  // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error instead.
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  std::string message = Message([&] { reader.FillRowList(0, list); });
  // The limit and the signal are put back before the checks, so later tests run unrestricted.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  // rfind(prefix, 0) == 0 tests that the message starts with the append error and not with the
  // later past-the-end damage. The list keeps the first append's 11915 rows.
  EXPECT_EQ(message.rfind("TRowList::Append: cannot write the temporary file", 0), 0u) << message;
  EXPECT_EQ(list.Count(), 11915u);
  EXPECT_EQ(list.Appends(), 1u);
}

TEST(RowList, TemporaryFileIsUnlinkedAtOnceInTMPDIR) {
  Testing::TScratchFolder folder;
  ScopedTmpDir tmp(folder.Path().string());
  TExportReader::TRowList list;
  // The temporary file is created and unlinked when the list is built, so the folder already looks
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  bool found = false;
  // Links in /proc/self/fd name the open files; an unlinked one still shows its old path with "
  // (deleted)" after it, which is how the handle is found.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind(folder.Path().string() + "/IEM_", 0) == 0) {
      found = true;
      EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;
    }
  }
  EXPECT_TRUE(found);
  // The entry is kind 1, a 2-byte length 2 and an 8-byte offset 3, read back low byte first. An
  // append of 10 bytes, less than a whole entry, is refused.
  uint8_t entry[11] = {1, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  list.Append(entry, sizeof entry);
  EXPECT_EQ(list.GetEntry(0).Offset, 3u);
  EXPECT_THROW(list.Append(entry, 10), Exception);
}

TEST(RowList, MissingTemporaryFolderIsReported) {
  ScopedTmpDir tmp("/nonexistent-temporary-folder");
  // The constructor needs the temporary folder, so a missing folder fails as soon as a list is
  // built.
  EXPECT_EQ(Message([] { TExportReader::TRowList list; }),
            "TRowList: can't get path to temporary directory!");
}

TEST(TableReader, EmptyTableHasNoCurrentRow) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("empty.dat", TextTableFile(0));
  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  EXPECT_EQ(table.RowCount(), 0u);
  // With no rows there is no current row: CurrentRow is -1, Row is null, and every row access
  // raises the record-index message.
  EXPECT_EQ(table.CurrentRow(), -1);
  EXPECT_EQ(table.Row(), nullptr);
  EXPECT_EQ(Message([&] { table.SetRow(0); }), "Неверный индекс записи");
  EXPECT_EQ(Message([&] { table.FieldAsText(0); }), "Неверный индекс записи");
}

TEST(TableReader, SetRowToTheCurrentRowDoesNotReadItAgain) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("x.dat", TextTableFile(3));
  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  table.SetRow(1);
  EXPECT_EQ(table.FieldAsText(0), "row 1");
  // Payload byte 2 is the first character of the text, after the 16-bit length; marking it in the
  // buffer shows whether SetRow reads the record again.
  table.Row()->Payload()[2] = 'R';  // marks the buffer
  table.SetRow(1);
  EXPECT_EQ(table.FieldAsText(0), "Row 1");
  table.SetRow(2);
  // After moving away, returning to row 1 reads it from the file again, so the mark is gone.
  table.SetRow(1);
  EXPECT_EQ(table.FieldAsText(0), "row 1");
}

TEST(TableReader, RandomAndSequentialRowsReadTheRightRecords) {
  Testing::TScratchFolder folder;
  const uint64_t rows = 20000;
  std::string path = folder.Write("x.dat", TextTableFile(rows, 40));
  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  ASSERT_EQ(table.RowCount(), rows);
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    uint64_t r = random() % rows;
    // Every third pick moves to the next row, mixing neighbour moves with far jumps.
    if (i % 3 == 0) r = (r + 1) % rows;  // some neighbours too
    table.SetRow(r);
    std::string expected = "row " + std::to_string(r);
    expected.resize(40, '.');
    ASSERT_EQ(table.FieldAsText(0), expected) << r;
    ASSERT_EQ(table.Row()->Kind(), r % 4);
  }
  for (uint64_t r = 0; r < rows; ++r) {
    table.SetRow(r);
    // With width 40 every payload is 2 + 40 = 42 bytes.
    ASSERT_EQ(table.RowLength(r), 42);
  }
}

TEST(TableReader, IndexesAreCheckedWithTheirMessages) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("x.dat", TextTableFile(2));
  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  // The file has only table 0, so table 1 is refused by a new TTableReader and by
  // TAdvancedReader::Table, each with its own message.
  EXPECT_EQ(Message([&] { TTableReader other(export_.Reader(), 1); }), "Неверный ID таблицы");
  EXPECT_EQ(Message([&] { export_.Table(1); }), "Неверный индекс таблицы!");
  EXPECT_EQ(Message([&] { table.SetRow(2); }), "Неверный индекс записи");
  EXPECT_EQ(Message([&] { table.RowData(5); }), "Неверный индекс записи");
  EXPECT_EQ(Message([&] { table.RowLength(5); }), "Неверный индекс записи");
  // The table has only field 0, and each field accessor checks its index with the same message.
  for (auto access : std::vector<std::function<void()>>{
           [&] { table.FieldAsText(1); }, [&] { table.FieldName(1); },
           [&] { table.FieldDisplayName(1); }, [&] { table.FieldType(1); },
           [&] { table.FieldData(1); }, [&] { table.FieldDataSize(1); }})
    EXPECT_EQ(Message(access), "Неверный индекс поля");
  TExportReader::TRowList list;
  EXPECT_THROW(export_.Reader().FillRowList(1, list), Exception);
}

}  // namespace
}  // namespace Quillomar
