#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "db/sql/backend.h"
#include "db/sql/connect_id.h"
#include "db/sql/conversions.h"
#include "db/sql/declared_type.h"
#include "db/sql/password_mask.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

class TSQLiteDialect : public TDbDialect {
 public:
  TDbBackend Backend() const override { return TDbBackend::SQLITE; }
  std::string_view Name() const override { return "sqlite"; }
  std::string_view DateTimeColumnType() const override { return "DATETIME"; }
  std::string Placeholder(size_t number) const override {
    return std::string(1, '?').append(std::to_string(number));
  }
};

const TSQLiteDialect kDialect;

class TSQLiteConnection : public TDbConnection,
                          public std::enable_shared_from_this<TSQLiteConnection> {
 public:
  TSQLiteConnection(std::string displayName, sqlite3* db)
      : TDbConnection(std::move(displayName)), db_(db) {}
  ~TSQLiteConnection() override { Close(); }

  const TDbDialect& Dialect() const override { return kDialect; }
  bool IsOpen() const override { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }

  void Close() override {
    if (!db_) return;
    ForgetTransaction();
    // Statements still alive finalize later; the file closes with the last.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  std::unique_ptr<TDbCommand> Prepare(const TTranslatedSql& sql) override;

  void ExecuteScript(std::string_view sql) override {
    BeforeStatement(true);
    std::string text(sql);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
    AfterStatement(true);
  }

  // Raises the connection's last error; `rc` is the code the call returned.
  [[noreturn]] void Fail(int rc) {
    int code = sqlite3_extended_errcode(db_);
    if (code == SQLITE_OK) code = rc;
    std::string message = sqlite3_errmsg(db_);
    if (message.empty() || code != sqlite3_extended_errcode(db_)) message = sqlite3_errstr(code);
    EDatabaseError::TDetails details;
    details.Code = std::to_string(code);
    int primary = code & 0xff;
    details.Deadlock = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    if (details.Deadlock) EndTransactionAfterLockConflict();
    details.TransactionLost = AfterFailure();
    if (details.TransactionLost) message += "; the transaction was rolled back";
    throw EDatabaseError(message + " (SQLite error " + details.Code + ")", details);
  }

 protected:
  // Write transactions take the write lock at once, where the busy handler
  // waits for it. A deferred transaction would read first and upgrade later;
  // SQLite refuses such an upgrade at once, without calling the busy handler,
  // when another connection writes (the deadlock it cannot wait out).
  void BeginTransaction() override { Run("BEGIN IMMEDIATE"); }
  void CommitTransaction() override { Run("COMMIT"); }
  void RollbackTransaction() override { Run("ROLLBACK"); }
  bool ReadsNeedTransaction() const override { return false; }
  bool BackendInTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }

 private:
  void Run(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }

  // A lock conflict (SQLITE_BUSY after the busy timeout, or at once in the
  // upgrade deadlock; SQLITE_LOCKED) leaves the transaction open, but
  // committing it would keep part of the work and retrying in it can fail
  // for ever. As SQLite advises, it is rolled back; the open queries go with
  // it, since their read snapshot is what may block the next write. The
  // error then tells, as on PostgreSQL, whether earlier changes were lost,
  // so that the deadlock retry raises it instead of running the one
  // statement again.
  void EndTransactionAfterLockConflict() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseCursors();
  }

  sqlite3* db_;
};

class TSQLiteCommand : public TDbCommand {
 public:
  TSQLiteCommand(std::shared_ptr<TSQLiteConnection> connection, const TTranslatedSql& sql)
      : connection_(std::move(connection)), scratch_(sql.Names.size()) {
    sqlite3* db = connection_->Handle();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.Text.data(), static_cast<int>(sql.Text.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
    if (rc != SQLITE_OK) connection_->Fail(rc);
    if (stmt_ == nullptr) throw EDatabaseError("The SQL text holds no statement");
    if (tail != nullptr && HasMoreStatements(tail, sql.Text.data() + sql.Text.size())) {
      // No destructor runs for a constructor that throws; an unfinalized
      // statement would also keep the connection from ever closing.
      sqlite3_finalize(stmt_);
      throw EDatabaseError("The SQL text holds more than one statement: \"" + sql.Text + "\"");
    }
    readOnly_ = sqlite3_stmt_readonly(stmt_) != 0;
    int count = sqlite3_column_count(stmt_);
    columns_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      const char* declared = sqlite3_column_decltype(stmt_, i);
      columns_[static_cast<size_t>(i)].Name = name ? name : "";
      ApplyDeclaredType(declared ? declared : "", columns_[static_cast<size_t>(i)]);
    }
  }

  ~TSQLiteCommand() override {
    Close();
    sqlite3_finalize(stmt_);
  }

  const std::vector<TDbColumn>& Columns() override { return columns_; }

  int64_t Execute(const std::vector<TDbParam>& params) override {
    Close();
    Bind(params);
    connection_->BeforeStatement(!readOnly_);
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(rc);
    int64_t changed = readOnly_ ? 0 : sqlite3_changes64(connection_->Handle());
    sqlite3_reset(stmt_);
    connection_->AfterStatement(!readOnly_);
    return changed;
  }

  void Open(const std::vector<TDbParam>& params,
            size_t /*fetchRows: SQLite steps row by row*/) override {
    Close();
    Bind(params);
    connection_->BeforeStatement(!readOnly_);
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc);
    connection_->AfterStatement(!readOnly_);
    active_ = true;
    firstPending_ = true;
    firstIsRow_ = rc == SQLITE_ROW;
    connection_->RegisterCursor(this);
  }

  bool Next() override {
    if (endedWithTransaction_)
      throw EDatabaseError(
          "The query was closed when its transaction ended; open it again to read its rows");
    onRow_ = false;
    if (!active_) return false;
    bool row;
    if (firstPending_) {
      firstPending_ = false;
      row = firstIsRow_;
    } else {
      int rc = sqlite3_step(stmt_);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc);
      row = rc == SQLITE_ROW;
    }
    if (!row) Close();
    onRow_ = row;
    return row;
  }

  bool Active() const override { return active_; }

  void Close() override {
    endedWithTransaction_ = false;
    onRow_ = false;
    if (!active_) return;
    active_ = false;
    sqlite3_reset(stmt_);
    connection_->UnregisterCursor(this);
  }

  void EndedWithTransaction() override {
    if (!active_) return;
    active_ = false;
    onRow_ = false;
    sqlite3_reset(stmt_);
    endedWithTransaction_ = true;
  }

  bool IsNull(size_t column) override { return Kind(column) == SQLITE_NULL; }

  std::string AsText(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_value_int64(value_));
      case SQLITE_FLOAT:
        return FloatToText(sqlite3_value_double(value_));
      case SQLITE_BLOB:
        return BytesToHex(Blob(column));
      default:
        return std::string(Text(column));
    }
  }

  int64_t AsInteger(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return 0;
      case SQLITE_INTEGER:
        return sqlite3_value_int64(value_);
      case SQLITE_FLOAT: {
        double value = sqlite3_value_double(value_);
        if (value == std::trunc(value) && std::fabs(value) < 9.2e18)
          return static_cast<int64_t>(value);
        return ParseIntegerText(FloatToDecimalText(value), columns_[column].Name);
      }
      case SQLITE_TEXT:
        return ParseIntegerText(Text(column), columns_[column].Name);
      default:
        return ParseIntegerText(AsText(column), columns_[column].Name);
    }
  }

  double AsFloat(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return 0;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return sqlite3_value_double(value_);
      default:
        return ParseFloatText(Text(column), columns_[column].Name);
    }
  }

  double AsDateTime(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return 0;
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return sqlite3_value_double(value_);
      default:
        try {
          return ParseDateTimeText(Text(column));
        } catch (const EConvertError& error) {
          throw EConvertError(What(column) + ": " + error.what());
        }
    }
  }

  std::string AsBytes(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_BLOB:
        return std::string(Blob(column));
      case SQLITE_TEXT:
        return std::string(Text(column));
      default:
        return AsText(column);
    }
  }

  std::string_view TextView(size_t column, std::string& scratch) override {
    if (Kind(column) != SQLITE_TEXT) return scratch = AsText(column);
    return Text(column);
  }

  std::string_view BytesView(size_t column, std::string& scratch) override {
    switch (Kind(column)) {
      case SQLITE_BLOB:
        return Blob(column);
      case SQLITE_TEXT:
        return Text(column);
      default:
        return scratch = AsBytes(column);
    }
  }

  TDbNumberForm ExactNumber(size_t column, int64_t& integer, double& real,
                            std::string_view& decimal, std::string& scratch) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return TDbNumberForm::NULL_VALUE;
      case SQLITE_INTEGER:
        integer = sqlite3_value_int64(value_);
        return TDbNumberForm::INTEGER;
      case SQLITE_FLOAT: {
        double value = sqlite3_value_double(value_);
        // A whole number below 2^53 is exactly an integer, and its shortest
        // round-trip text is that integer's digits.
        if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
          integer = static_cast<int64_t>(value);
          return TDbNumberForm::INTEGER;
        }
        if (!std::isfinite(value)) FloatToDecimalText(value);  // raises the error it has
        real = value;
        return TDbNumberForm::FLOAT;
      }
      case SQLITE_TEXT:
        decimal = Text(column);
        if (!IsDecimalText(decimal))
          throw EConvertError(What(column) + " holds \"" + std::string(decimal) +
                              "\", which is not a decimal number");
        return TDbNumberForm::DECIMAL;
      default:
        decimal = scratch = AsDecimal(column);
        return TDbNumberForm::DECIMAL;
    }
  }

  std::string AsDecimal(size_t column) override {
    switch (Kind(column)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_value_int64(value_));
      case SQLITE_FLOAT:
        return FloatToDecimalText(sqlite3_value_double(value_));
      default: {
        std::string text(Text(column));
        if (!IsDecimalText(text))
          throw EConvertError(What(column) + " holds \"" + text +
                              "\", which is not a decimal number");
        return text;
      }
    }
  }

 private:
  static bool HasMoreStatements(const char* tail, const char* end) {
    std::string_view rest(tail, static_cast<size_t>(end - tail));
    size_t i = 0;
    while (i < rest.size()) {
      if (rest[i] == ';' || std::isspace(static_cast<unsigned char>(rest[i]))) {
        ++i;
      } else if (rest.substr(i, 2) == "--") {
        size_t line = rest.find('\n', i);
        i = line == std::string_view::npos ? rest.size() : line;
      } else if (rest.substr(i, 2) == "/*") {
        size_t close = rest.find("*/", i + 2);
        i = close == std::string_view::npos ? rest.size() : close + 2;
      } else {
        return true;
      }
    }
    return false;
  }

  [[noreturn]] void Fail(int rc) {
    // The error text must be read before the reset, which may replace it.
    try {
      connection_->Fail(rc);
    } catch (...) {
      bool wasActive = active_;
      active_ = false;
      onRow_ = false;
      sqlite3_reset(stmt_);
      if (wasActive) connection_->UnregisterCursor(this);
      throw;
    }
  }

  void Bind(const std::vector<TDbParam>& params) {
    connection_->CheckOpen();
    for (size_t i = 0; i < params.size(); ++i) {
      const TDbParam& param = params[i];
      int index = static_cast<int>(i) + 1;
      int rc;
      if (param.IsNull()) {
        rc = sqlite3_bind_null(stmt_, index);
      } else {
        switch (param.Type()) {
          case TDbType::INTEGER:
            rc = sqlite3_bind_int64(stmt_, index, param.Integer());
            break;
          case TDbType::FLOAT:
            rc = sqlite3_bind_double(stmt_, index, param.Float());
            break;
          case TDbType::BYTES:
            rc = sqlite3_bind_blob64(stmt_, index, param.Text().data(), param.Text().size(),
                                     SQLITE_STATIC);
            break;
          case TDbType::DECIMAL: {
            // Whole numbers go in as integers, so that no column affinity can
            // round them through a double.
            int64_t whole;
            const std::string& text = param.Text();
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
            if (error == std::errc() && end == text.data() + text.size())
              rc = sqlite3_bind_int64(stmt_, index, whole);
            else
              rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
            break;
          }
          case TDbType::DATETIME:
            try {
              scratch_[i] = FormatDateTimeText(param.Float());
            } catch (const EConvertError& error) {
              throw EDatabaseError("The bind variable :" + param.Name() + ": " + error.what());
            }
            rc = sqlite3_bind_text64(stmt_, index, scratch_[i].data(), scratch_[i].size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
            break;
          default:
            rc = sqlite3_bind_text64(stmt_, index, param.Text().data(), param.Text().size(),
                                     SQLITE_STATIC, SQLITE_UTF8);
        }
      }
      if (rc != SQLITE_OK) connection_->Fail(rc);
    }
  }

  // Looks the value up once; the accessors below read it. The connection is
  // used by one thread at a time (it is opened without a mutex), so the
  // value needs no protection.
  int Kind(size_t column) {
    if (!onRow_) throw EDatabaseError("The query is not on a row");
    if (column >= columns_.size())
      throw EDatabaseError("The query has no column " + std::to_string(column) + " (it has " +
                           std::to_string(columns_.size()) + ")");
    value_ = sqlite3_column_value(stmt_, static_cast<int>(column));
    return sqlite3_value_type(value_);
  }

  std::string_view Text(size_t /*column: the one Kind looked up*/) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value_));
    int size = sqlite3_value_bytes(value_);
    return text ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
  }

  std::string_view Blob(size_t /*column*/) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(value_));
    int size = sqlite3_value_bytes(value_);
    return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
  }

  std::string What(size_t column) const { return "Column \"" + columns_[column].Name + "\""; }

  std::shared_ptr<TSQLiteConnection> connection_;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3_value* value_ = nullptr;
  std::vector<TDbColumn> columns_;
  std::vector<std::string> scratch_;
  bool readOnly_ = false;
  bool active_ = false;
  bool firstPending_ = false;
  bool firstIsRow_ = false;
  bool onRow_ = false;
  bool endedWithTransaction_ = false;
};

std::unique_ptr<TDbCommand> TSQLiteConnection::Prepare(const TTranslatedSql& sql) {
  CheckOpen();
  return std::make_unique<TSQLiteCommand>(shared_from_this(), sql);
}

// The name SQLite is given for a path: the path itself, read as a plain file
// name. SQLite may be built to read names that begin with "file:" as URIs
// (with options such as ?mode=rwc that could create a file), whatever the
// open flags say; a name that begins with "/" or "./" is never a URI, so the
// file opened is always the one that was checked.
std::string PlainFileName(const std::string& path) {
  return !path.empty() && path.front() == '/' ? path : "./" + path;
}

sqlite3* OpenFile(const std::string& path, int flags, const std::string& displayName) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(PlainFileName(path).c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw EDatabaseError("Cannot connect to \"" + displayName + "\": " + message,
                         EDatabaseError::TDetails{std::to_string(rc)});
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

bool SQLiteFileExists(const std::string& path) {
  struct stat info;
  if (stat(PlainFileName(path).c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw EDatabaseError("Cannot look at \"" + path + "\": " + std::strerror(errno));
  }
  // A device, folder or pipe would be read as pages, and SQLite would put its
  // journal beside it (/dev/zero-journal).
  if (!S_ISREG(info.st_mode))
    throw EDatabaseError("\"" + path +
                         "\" is not a regular file and cannot hold a SQLite database");
  return true;
}

std::shared_ptr<TDbConnection> ConnectSQLite(const TConnectRequest& request,
                                             const std::string& path) {
  std::string displayName = MaskPasswords(request.Identifier);
  bool exists;
  try {
    exists = SQLiteFileExists(path);
  } catch (const EDatabaseError& error) {
    throw EDatabaseError("Cannot connect to \"" + displayName + "\": " + error.what());
  }
  if (!exists)
    throw EDatabaseError("Cannot connect to \"" + displayName + "\": the SQLite database file \"" +
                         path + "\" does not exist");
  sqlite3* db = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, displayName);
  auto connection = std::make_shared<TSQLiteConnection>(displayName, db);
  sqlite3_busy_timeout(db, request.BusyTimeoutMs);
  // Readers and the writer do not block each other in WAL mode, as on a
  // server; foreign keys are enforced as a server would.
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    int rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) {
      std::string message = sqlite3_errmsg(db);
      connection->Close();
      throw EDatabaseError("Cannot connect to \"" + displayName + "\": " + message,
                           EDatabaseError::TDetails{std::to_string(rc)});
    }
  }
  return connection;
}

void CreateSQLiteDatabase(const std::string& sid) {
  TConnectTarget target = ParseConnectIdentifier(sid);
  std::string displayName = MaskPasswords(sid);
  if (target.Backend != TDbBackend::SQLITE)
    throw EDatabaseError("\"" + displayName + "\" does not name a SQLite database file");
  try {
    if (SQLiteFileExists(target.Location)) return;
  } catch (const EDatabaseError& error) {
    throw EDatabaseError("Cannot create \"" + displayName + "\": " + error.what());
  }
  sqlite3* db = OpenFile(target.Location, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, displayName);
  int rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  std::string message = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw EDatabaseError("Cannot create \"" + displayName + "\": " + message);
}

}  // namespace Quillomar
