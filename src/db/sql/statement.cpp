/*
 * TDbStatement translates the named binds of its SQL for the session connection's dialect,
 * prepares one backend command and keeps one parameter per bind name. Execute and Open refuse to
 * run until every parameter has a value. TDbQuery adds the cursor: Open, then Next until it
 * returns false, reading columns only while on a row. Bind and column names match ignoring case,
 * and a bind name may be given with or without its leading colon.
 */
#include "db/sql/statement.h"

#include <cctype>

#include "db/sql/backend.h"

namespace Quillomar {
namespace {

// Sizes are compared first, so "id" matches "ID" but never "ids".
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Only one colon is removed: "::x" becomes ":x".
std::string_view WithoutColon(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  return name;
}

}  // namespace

TDbStatement::TDbStatement(TDbSession& session, std::string_view sql)
    : session_(session), sql_(sql), connection_(session.Connection()) {
  TTranslatedSql translated = TranslateNamedBinds(sql, connection_->Dialect());
  command_ = connection_->Prepare(translated);
  // params_ keeps the order of translated.Names, and the command binds by position: the SQLite
  // command binds element i as parameter i+1.
  params_.reserve(translated.Names.size());
  for (std::string& name : translated.Names) params_.emplace_back(std::move(name));
}

TDbStatement::~TDbStatement() = default;

// Linear search; the first match wins, and nullptr lets Param raise an error that names the
// variable.
TDbParam* TDbStatement::FindParam(std::string_view name) {
  name = WithoutColon(name);
  for (TDbParam& param : params_)
    if (SameNameIgnoringCase(param.Name(), name)) return &param;
  return nullptr;
}

TDbParam& TDbStatement::Param(std::string_view name) {
  if (TDbParam* param = FindParam(name)) return *param;
  throw EDatabaseError("The statement has no bind variable :" + std::string(WithoutColon(name)));
}

// Runs before every Execute and Open, so a forgotten value fails by name instead of being bound as
// anything.
void TDbStatement::CheckParams() const {
  for (const TDbParam& param : params_)
    if (!param.Assigned())
      throw EDatabaseError("No value was given for the bind variable :" + param.Name());
}

int64_t TDbStatement::Execute() {
  CheckParams();
  return command_->Execute(params_);
}

TDbQuery::TDbQuery(TDbSession& session, std::string_view sql) : TDbStatement(session, sql) {}

TDbQuery::~TDbQuery() = default;

const std::vector<TDbColumn>& TDbQuery::Columns() const {
  return command_->Columns();
}

size_t TDbQuery::ColumnIndex(std::string_view name) const {
  const std::vector<TDbColumn>& columns = Columns();
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameNameIgnoringCase(columns[i].Name, name)) return i;
  throw EDatabaseError("The query has no column \"" + std::string(name) + "\"");
}

void TDbQuery::SetReadAhead(bool on) {
  command_->SetReadAhead(on);
}

void TDbQuery::Open() {
  CheckParams();
  // fetchRows_ is only a hint; the SQLite command steps one row at a time and ignores it.
  command_->Open(params_, fetchRows_);
}

bool TDbQuery::Next() {
  return command_->Next();
}
bool TDbQuery::Active() const {
  return command_->Active();
}
void TDbQuery::Close() {
  command_->Close();
}

bool TDbQuery::IsNull(size_t column) const {
  return command_->IsNull(column);
}
std::string TDbQuery::AsText(size_t column) const {
  return command_->AsText(column);
}
int64_t TDbQuery::AsInteger(size_t column) const {
  return command_->AsInteger(column);
}
double TDbQuery::AsFloat(size_t column) const {
  return command_->AsFloat(column);
}
double TDbQuery::AsDateTime(size_t column) const {
  return command_->AsDateTime(column);
}
std::string TDbQuery::AsBytes(size_t column) const {
  return command_->AsBytes(column);
}
std::string TDbQuery::AsDecimal(size_t column) const {
  return command_->AsDecimal(column);
}

// In the SQLite command the view points into the current row's storage, valid until the next step
// or Close, or into scratch when the value had to be converted.
std::string_view TDbQuery::TextView(size_t column, std::string& scratch) const {
  return command_->TextView(column, scratch);
}
std::string_view TDbQuery::BytesView(size_t column, std::string& scratch) const {
  return command_->BytesView(column, scratch);
}
TDbNumberForm TDbQuery::ExactNumber(size_t column, int64_t& integer, double& real,
                                    std::string_view& decimal, std::string& scratch) const {
  return command_->ExactNumber(column, integer, real, decimal, scratch);
}

}  // namespace Quillomar
