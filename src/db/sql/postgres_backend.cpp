#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cmath>

#include "db/sql/backend.h"
#include "db/sql/connect_id.h"
#include "db/sql/conversions.h"
#include "db/sql/password_mask.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Type identifiers of the built-in types (pg_type.oid).
enum : Oid {
  kBoolOid = 16,
  kByteaOid = 17,
  kCharOid = 18,
  kNameOid = 19,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kOidOid = 26,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimestampOid = 1114,
  kTimestamptzOid = 1184,
  kNumericOid = 1700,
};

class TPostgreSQLDialect : public TDbDialect {
 public:
  TDbBackend Backend() const override { return TDbBackend::POSTGRESQL; }
  std::string_view Name() const override { return "postgresql"; }
  std::string_view DateTimeColumnType() const override { return "TIMESTAMP(6)"; }
  std::string Placeholder(size_t number) const override {
    return std::string(1, '$').append(std::to_string(number));
  }
};

const TPostgreSQLDialect kDialect;

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

void Describe(Oid type, int modifier, TDbColumn& column) {
  int mod = modifier >= 4 ? modifier - 4 : -1;
  switch (type) {
    case kBoolOid:
      column.Type = TDbType::INTEGER;
      column.DeclaredType = "boolean";
      break;
    case kInt2Oid:
      column.Type = TDbType::INTEGER;
      column.DeclaredType = "smallint";
      break;
    case kInt4Oid:
      column.Type = TDbType::INTEGER;
      column.DeclaredType = "integer";
      break;
    case kInt8Oid:
      column.Type = TDbType::INTEGER;
      column.DeclaredType = "bigint";
      break;
    case kOidOid:
      column.Type = TDbType::INTEGER;
      column.DeclaredType = "oid";
      break;
    case kFloat4Oid:
      column.Type = TDbType::FLOAT;
      column.DeclaredType = "real";
      break;
    case kFloat8Oid:
      column.Type = TDbType::FLOAT;
      column.DeclaredType = "double precision";
      break;
    case kNumericOid:
      column.Type = TDbType::DECIMAL;
      column.DeclaredType = "numeric";
      if (mod >= 0) {
        column.Precision = (mod >> 16) & 0xffff;
        column.Scale = mod & 0xffff;
        column.DeclaredType += std::string("(")
                                   .append(std::to_string(column.Precision))
                                   .append(",")
                                   .append(std::to_string(column.Scale))
                                   .append(")");
      }
      break;
    case kVarcharOid:
    case kBpcharOid:
      column.Type = TDbType::TEXT;
      column.DeclaredType = type == kVarcharOid ? "character varying" : "character";
      if (mod >= 0) {
        column.Size = mod;
        column.DeclaredType.append("(").append(std::to_string(mod)).append(")");
      }
      break;
    case kTextOid:
      column.Type = TDbType::TEXT;
      column.DeclaredType = "text";
      break;
    case kNameOid:
      column.Type = TDbType::TEXT;
      column.DeclaredType = "name";
      break;
    case kCharOid:
      column.Type = TDbType::TEXT;
      column.DeclaredType = "\"char\"";
      column.Size = 1;
      break;
    case kByteaOid:
      column.Type = TDbType::BYTES;
      column.DeclaredType = "bytea";
      break;
    case kDateOid:
      column.Type = TDbType::DATETIME;
      column.DeclaredType = "date";
      break;
    case kTimestampOid:
    case kTimestamptzOid:
      column.Type = TDbType::DATETIME;
      column.DeclaredType =
          type == kTimestampOid ? "timestamp without time zone" : "timestamp with time zone";
      if (modifier >= 0) column.Precision = modifier;
      break;
    default:
      column.Type = TDbType::UNKNOWN;
      column.DeclaredType = "type " + std::to_string(type);
      break;
  }
}

// Queries that can run behind a server-side cursor; anything else (INSERT ...
// RETURNING, say) is fetched whole.
bool RunsBehindCursor(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      size_t line = sql.find('\n', i);
      i = line == std::string_view::npos ? sql.size() : line;
    } else if (sql.substr(i, 2) == "/*") {
      size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return word == "SELECT" || word == "WITH" || word == "VALUES" || word == "TABLE";
}

class TPostgreSQLCommand;

class TPostgreSQLConnection : public TDbConnection,
                              public std::enable_shared_from_this<TPostgreSQLConnection> {
 public:
  TPostgreSQLConnection(std::string displayName, PGconn* conn, const TConnectRequest& request)
      : TDbConnection(std::move(displayName)),
        conn_(conn),
        identifier_(request.Identifier),
        password_(request.Password) {}
  ~TPostgreSQLConnection() override { Close(); }

  const TDbDialect& Dialect() const override { return kDialect; }
  bool IsOpen() const override { return conn_ != nullptr; }
  PGconn* Handle() const { return conn_; }

  void Close() override {
    if (!conn_) return;
    ForgetTransaction();
    Finish();  // the server rolls back what was not committed
  }

  // A query that reads ahead has sent the FETCH of its next batch and not
  // yet taken the reply; nothing else can be sent until it has.
  void ReadingAhead(TPostgreSQLCommand* command) { readingAhead_ = command; }
  // Lets such a query take its reply, before another statement is sent.
  void Settle();

  std::string NextName(const char* prefix) { return prefix + std::to_string(++names_); }

  std::unique_ptr<TDbCommand> Prepare(const TTranslatedSql& sql) override;

  void ExecuteScript(std::string_view sql) override {
    BeforeStatement(true);
    Run(std::string(sql).c_str());
    AfterStatement(true);
  }

  // Runs a statement without binds whose result is not needed.
  void Run(const char* sql) {
    Settle();
    PGresult* result = PQexec(conn_, sql);
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result);
    PQclear(result);
  }

  // Raises the error of a failed call (`result` may be null) and clears it.
  // A transaction the error aborted is rolled back at once, so the session
  // stays usable; a broken connection is closed.
  [[noreturn]] void Fail(PGresult* result) {
    EDatabaseError::TDetails details;
    std::string message;
    if (result != nullptr) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
      if (state) details.Code = state;
      if (primary) message = primary;
      if (detail) message += std::string(" (") + detail + ")";
    }
    if (message.empty()) message = Trimmed(conn_ ? PQerrorMessage(conn_) : "");
    if (message.empty()) message = "unexpected reply from the server";
    PQclear(result);
    if (conn_ && PQstatus(conn_) == CONNECTION_BAD) {
      details.ConnectionLost = true;
      message = "Lost the connection to \"" + displayName_ + "\": " + message;
      Finish();
    } else if (conn_ && PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      PQclear(PQexec(conn_, "ROLLBACK"));
    }
    details.Deadlock = details.Code == "40P01";
    details.TransactionLost = AfterFailure();
    if (details.TransactionLost) message += "; the transaction was rolled back";
    if (!details.Code.empty()) message += " (SQLSTATE " + details.Code + ")";
    throw EDatabaseError(MaskPasswordsInMessage(message, identifier_, password_), details);
  }

 protected:
  void BeginTransaction() override { Run("BEGIN ISOLATION LEVEL READ COMMITTED"); }
  void CommitTransaction() override { Run("COMMIT"); }
  void RollbackTransaction() override { Run("ROLLBACK"); }
  bool ReadsNeedTransaction() const override { return true; }
  bool BackendInTransaction() const override {
    return conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE &&
           PQtransactionStatus(conn_) != PQTRANS_UNKNOWN;
  }

 private:
  void Finish();

  PGconn* conn_;
  TPostgreSQLCommand* readingAhead_ = nullptr;
  // Only to mask them in error texts.
  std::string identifier_;
  std::string password_;
  uint64_t names_ = 0;
};

class TPostgreSQLCommand : public TDbCommand {
 public:
  TPostgreSQLCommand(std::shared_ptr<TPostgreSQLConnection> connection, const TTranslatedSql& sql)
      : connection_(std::move(connection)),
        name_(connection_->NextName("qm_s")),
        text_(sql.Text),
        behindCursor_(RunsBehindCursor(sql.Text)),
        values_(sql.Names.size()),
        lengths_(sql.Names.size()),
        formats_(sql.Names.size()),
        scratch_(sql.Names.size()) {
    connection_->Settle();
    PGconn* conn = connection_->Handle();
    PGresult* result = PQprepare(conn, name_.c_str(), text_.c_str(), 0, nullptr);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) connection_->Fail(result);
    PQclear(result);
    prepared_ = true;
    result = PQdescribePrepared(conn, name_.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK) connection_->Fail(result);
    int count = PQnfields(result);
    columns_.resize(static_cast<size_t>(count));
    types_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto& column = columns_[static_cast<size_t>(i)];
      column.Name = PQfname(result, i);
      types_[static_cast<size_t>(i)] = PQftype(result, i);
      Describe(PQftype(result, i), PQfmod(result, i), column);
    }
    PQclear(result);
  }

  ~TPostgreSQLCommand() override {
    Close();
    connection_->Settle();
    if (prepared_ && connection_->IsOpen())
      PQclear(PQexec(connection_->Handle(), ("DEALLOCATE " + name_).c_str()));
  }

  const std::vector<TDbColumn>& Columns() override { return columns_; }

  int64_t Execute(const std::vector<TDbParam>& params) override {
    Close();
    Bind(params);
    connection_->Settle();
    connection_->BeforeStatement(true);
    PGresult* result =
        PQexecPrepared(connection_->Handle(), name_.c_str(), static_cast<int>(values_.size()),
                       values_.data(), lengths_.data(), formats_.data(), 0);
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) connection_->Fail(result);
    const char* tuples = PQcmdTuples(result);
    int64_t changed = 0;
    std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), changed);
    PQclear(result);
    connection_->AfterStatement(true);
    return changed;
  }

  void Open(const std::vector<TDbParam>& params, size_t fetchRows) override {
    Close();
    Bind(params);
    connection_->Settle();
    PGconn* conn = connection_->Handle();
    if (behindCursor_) {
      connection_->BeforeStatement(false);
      std::string cursor = connection_->NextName("qm_c");
      std::string declare = "DECLARE " + cursor + " NO SCROLL CURSOR FOR " + text_;
      PGresult* result = PQexecParams(conn, declare.c_str(), static_cast<int>(values_.size()),
                                      nullptr, values_.data(), lengths_.data(), formats_.data(), 0);
      if (PQresultStatus(result) != PGRES_COMMAND_OK) connection_->Fail(result);
      PQclear(result);
      cursor_ = cursor;
      fetchRows_ = static_cast<int>(std::min<size_t>(fetchRows, 1'000'000'000));
      fetch_ = "FETCH FORWARD " + std::to_string(fetchRows_) + " FROM " + cursor_;
      active_ = true;
      connection_->RegisterCursor(this);
      Fetch();
      row_ = -1;
    } else {
      connection_->BeforeStatement(true);
      PGresult* result = PQexecPrepared(conn, name_.c_str(), static_cast<int>(values_.size()),
                                        values_.data(), lengths_.data(), formats_.data(), 0);
      ExecStatusType status = PQresultStatus(result);
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) connection_->Fail(result);
      connection_->AfterStatement(true);
      result_ = result;
      rows_ = PQntuples(result);
      row_ = -1;
      moreBatches_ = false;
      active_ = true;
      connection_->RegisterCursor(this);
    }
  }

  bool Next() override {
    if (endedWithTransaction_)
      throw EDatabaseError(
          "The query was closed when its transaction ended; open it again to read its rows");
    onRow_ = false;
    if (!active_) return false;
    if (++row_ >= rows_ && moreBatches_) Fetch();
    if (row_ >= rows_) {
      Close();
      return false;
    }
    onRow_ = true;
    return true;
  }

  bool Active() const override { return active_; }

  void Close() override {
    endedWithTransaction_ = false;
    onRow_ = false;
    if (!active_) return;
    Release();
    connection_->Settle();
    PGconn* conn = connection_->Handle();
    if (!cursor_.empty() && conn && PQtransactionStatus(conn) == PQTRANS_INTRANS)
      PQclear(PQexec(conn, ("CLOSE " + cursor_).c_str()));
    cursor_.clear();
    connection_->UnregisterCursor(this);
  }

  void EndedWithTransaction() override {
    if (!active_) return;
    Release();
    cursor_.clear();  // the end of the transaction closes it on the server
    endedWithTransaction_ = true;
  }

  bool IsNull(size_t column) override {
    Check(column);
    return PQgetisnull(result_, row_, static_cast<int>(column)) != 0;
  }

  std::string AsText(size_t column) override {
    std::string_view text = Value(column);
    if (types_[column] == kByteaOid) return BytesToHex(DecodeBytea(text, column));
    return std::string(text);
  }

  int64_t AsInteger(size_t column) override {
    std::string_view text = Value(column);
    if (text.empty() && IsNullValue(column)) return 0;
    if (types_[column] == kBoolOid) return text == "t" ? 1 : 0;
    return ParseIntegerText(text, columns_[column].Name);
  }

  double AsFloat(size_t column) override {
    std::string_view text = Value(column);
    if (text.empty() && IsNullValue(column)) return 0;
    return ParseFloatText(text, columns_[column].Name);
  }

  double AsDateTime(size_t column) override {
    std::string_view text = Value(column);
    if (text.empty() && IsNullValue(column)) return 0;
    switch (types_[column]) {
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
      case kFloat4Oid:
      case kFloat8Oid:
      case kNumericOid:
        return ParseFloatText(text, columns_[column].Name);
      default:
        try {
          return ParseDateTimeText(text);
        } catch (const EConvertError& error) {
          throw EConvertError(What(column) + ": " + error.what());
        }
    }
  }

  std::string AsBytes(size_t column) override {
    std::string_view text = Value(column);
    if (types_[column] == kByteaOid) return DecodeBytea(text, column);
    return std::string(text);
  }

  std::string_view TextView(size_t column, std::string& scratch) override {
    std::string_view text = Value(column);
    if (types_[column] == kByteaOid) return scratch = AsText(column);
    return text;
  }

  std::string_view BytesView(size_t column, std::string& scratch) override {
    std::string_view text = Value(column);
    if (types_[column] == kByteaOid) return scratch = DecodeBytea(text, column);
    return text;
  }

  TDbNumberForm ExactNumber(size_t column, int64_t& integer, double& real,
                            std::string_view& decimal, std::string& scratch) override {
    (void)real;
    std::string_view text = Value(column);
    if (text.empty() && IsNullValue(column)) return TDbNumberForm::NULL_VALUE;
    switch (types_[column]) {
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid: {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
        if (error == std::errc() && end == text.data() + text.size()) return TDbNumberForm::INTEGER;
        break;
      }
      case kNumericOid:
        if (text.front() != 'N' && text.back() != 'y') {
          decimal = text;
          return TDbNumberForm::DECIMAL;
        }
        break;
      default:
        break;
    }
    decimal = scratch = AsDecimal(column);
    return TDbNumberForm::DECIMAL;
  }

  std::string AsDecimal(size_t column) override {
    std::string_view text = Value(column);
    if (text.empty() && IsNullValue(column)) return {};
    switch (types_[column]) {
      case kFloat4Oid:
      case kFloat8Oid:
        return FloatToDecimalText(ParseFloatText(text, columns_[column].Name));
      case kBoolOid:
        return text == "t" ? "1" : "0";
      case kInt2Oid:
      case kInt4Oid:
      case kInt8Oid:
        return std::string(text);
      case kNumericOid:
        // The server writes plain decimals; only NaN and the infinities are
        // not numbers.
        if (text.front() != 'N' && text.back() != 'y') return std::string(text);
        [[fallthrough]];
      default:
        if (!IsDecimalText(text))
          throw EConvertError(What(column) + " holds \"" + std::string(text) +
                              "\", which is not a decimal number");
        return std::string(text);
    }
  }

 private:
  void Bind(const std::vector<TDbParam>& params) {
    connection_->CheckOpen();
    for (size_t i = 0; i < params.size(); ++i) {
      const TDbParam& param = params[i];
      formats_[i] = 0;
      lengths_[i] = 0;
      if (param.IsNull()) {
        values_[i] = nullptr;
        continue;
      }
      std::string& scratch = scratch_[i];
      switch (param.Type()) {
        case TDbType::INTEGER: {
          char digits[24];
          auto [end, error] = std::to_chars(digits, digits + sizeof digits, param.Integer());
          (void)error;
          scratch.assign(digits, end);
          values_[i] = scratch.c_str();
          break;
        }
        case TDbType::FLOAT: {
          double value = param.Float();
          if (std::isnan(value))
            scratch = "NaN";
          else if (std::isinf(value))
            scratch = value > 0 ? "Infinity" : "-Infinity";
          else
            scratch = FloatToText(value);
          values_[i] = scratch.c_str();
          break;
        }
        case TDbType::DATETIME:
          try {
            scratch = FormatDateTimeText(param.Float());
          } catch (const EConvertError& error) {
            throw EDatabaseError("The bind variable :" + param.Name() + ": " + error.what());
          }
          values_[i] = scratch.c_str();
          break;
        case TDbType::BYTES:
          values_[i] = param.Text().data();
          lengths_[i] = static_cast<int>(param.Text().size());
          formats_[i] = 1;
          break;
        default:
          if (param.Text().find('\0') != std::string::npos)
            throw EDatabaseError("The text for the bind variable :" + param.Name() +
                                 " contains a zero byte");
          values_[i] = param.Text().c_str();
      }
    }
  }

  void Fetch() {
    PQclear(result_);
    if (aheadSent_ || ahead_ != nullptr) {
      Collect();
      result_ = ahead_;
      ahead_ = nullptr;
    } else {
      connection_->Settle();
      result_ = PQexec(connection_->Handle(), fetch_.c_str());
    }
    if (PQresultStatus(result_) != PGRES_TUPLES_OK) {
      PGresult* failed = result_;
      result_ = nullptr;
      Release();
      cursor_.clear();
      connection_->UnregisterCursor(this);
      connection_->Fail(failed);
    }
    rows_ = PQntuples(result_);
    row_ = 0;
    moreBatches_ = rows_ == fetchRows_;
    // The server makes the next batch while this one is read.
    if (moreBatches_ && readAhead_ && PQsendQuery(connection_->Handle(), fetch_.c_str()) == 1) {
      aheadSent_ = true;
      connection_->ReadingAhead(this);
    }
  }

 public:
  void SetReadAhead(bool on) override { readAhead_ = on; }

  // Takes the reply to the FETCH sent ahead, keeping it for Fetch.
  void Collect() {
    if (!aheadSent_) return;
    aheadSent_ = false;
    connection_->ReadingAhead(nullptr);
    PGconn* conn = connection_->Handle();
    while (PGresult* result = PQgetResult(conn)) {
      if (ahead_ == nullptr)
        ahead_ = result;
      else
        PQclear(result);
    }
  }

  // The connection is gone, and with it the reply.
  void ForgetReadAhead() { aheadSent_ = false; }

 private:
  void Release() {
    Collect();
    PQclear(ahead_);
    ahead_ = nullptr;
    active_ = false;
    onRow_ = false;
    PQclear(result_);
    result_ = nullptr;
    rows_ = 0;
    row_ = -1;
  }

  void Check(size_t column) const {
    if (!onRow_) throw EDatabaseError("The query is not on a row");
    if (column >= columns_.size())
      throw EDatabaseError("The query has no column " + std::to_string(column) + " (it has " +
                           std::to_string(columns_.size()) + ")");
  }

  std::string_view Value(size_t column) const {
    Check(column);
    int field = static_cast<int>(column);
    return std::string_view(PQgetvalue(result_, row_, field),
                            static_cast<size_t>(PQgetlength(result_, row_, field)));
  }

  bool IsNullValue(size_t column) const {
    return PQgetisnull(result_, row_, static_cast<int>(column)) != 0;
  }

  std::string DecodeBytea(std::string_view text, size_t column) const {
    if (text.empty()) return {};
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
      throw EConvertError(What(column) + " is not in the hexadecimal bytea form");
    std::string bytes((text.size() - 2) / 2, '\0');
    auto nibble = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      throw EConvertError(What(column) + " is not in the hexadecimal bytea form");
    };
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(nibble(text[2 + 2 * i]) << 4 | nibble(text[3 + 2 * i]));
    return bytes;
  }

  std::string What(size_t column) const { return "Column \"" + columns_[column].Name + "\""; }

  std::shared_ptr<TPostgreSQLConnection> connection_;
  std::string name_;
  std::string text_;
  bool behindCursor_;
  bool prepared_ = false;
  std::vector<TDbColumn> columns_;
  std::vector<Oid> types_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::vector<std::string> scratch_;

  PGresult* result_ = nullptr;
  // Reading ahead: whether the next FETCH is on its way, and its reply once
  // taken.
  bool readAhead_ = false;
  bool aheadSent_ = false;
  PGresult* ahead_ = nullptr;
  std::string cursor_;
  std::string fetch_;
  int fetchRows_ = 0;
  int rows_ = 0;
  int row_ = -1;
  bool moreBatches_ = false;
  bool active_ = false;
  bool onRow_ = false;
  bool endedWithTransaction_ = false;
};

void TPostgreSQLConnection::Settle() {
  if (readingAhead_ != nullptr) readingAhead_->Collect();
}

void TPostgreSQLConnection::Finish() {
  if (readingAhead_ != nullptr) readingAhead_->ForgetReadAhead();
  readingAhead_ = nullptr;
  PQfinish(conn_);
  conn_ = nullptr;
}

std::unique_ptr<TDbCommand> TPostgreSQLConnection::Prepare(const TTranslatedSql& sql) {
  CheckOpen();
  return std::make_unique<TPostgreSQLCommand>(shared_from_this(), sql);
}

}  // namespace

std::shared_ptr<TDbConnection> ConnectPostgreSQL(const TConnectRequest& request) {
  std::string displayName = MaskPasswords(request.Identifier);
  // The identifier comes first and is expanded; the profile's user and
  // password and the session name override what it says.
  std::vector<const char*> keywords{"dbname"};
  std::vector<const char*> values{request.Identifier.c_str()};
  if (!request.User.empty()) keywords.push_back("user"), values.push_back(request.User.c_str());
  if (!request.Password.empty())
    keywords.push_back("password"), values.push_back(request.Password.c_str());
  if (!request.InternalName.empty())
    keywords.push_back("application_name"), values.push_back(request.InternalName.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn == nullptr)
    throw EDatabaseError("Cannot connect to \"" + displayName + "\": out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    throw EDatabaseError("Cannot connect to \"" + displayName + "\": " +
                         MaskPasswordsInMessage(message, request.Identifier, request.Password));
  }
  // Server notices are not errors and have no place on the program's stderr.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  auto connection = std::make_shared<TPostgreSQLConnection>(displayName, conn, request);
  // Date-times travel as UTC text in ISO order, byte strings as hexadecimal.
  connection->Run("SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'; SET bytea_output = 'hex'");
  return connection;
}

}  // namespace Quillomar
