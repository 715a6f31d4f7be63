/*
 * Table-driven tests for date-time and decimal text, integer reading, named-bind translation,
 * connect identifier parsing and declared-type mapping. Each table pairs an input with its
 * expected result. Failure cases check the exception type and, in some tests, the message text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "db/sql/backend.h"
#include "db/sql/connect_id.h"
#include "db/sql/conversions.h"
#include "db/sql/declared_type.h"

namespace Quillomar {
namespace {

TEST(DateTimeText, FormatsDayNumbers) {
  struct Case {
    double days;
    const char* text;
  };
  // 45292 is 2024-01-01, and a fraction of .5 adds twelve hours. -600000.25 is a negative number
  // whose fraction still counts forward, giving 06:00.
  const Case cases[] = {
      {0.0, "1899-12-30 00:00:00"},
      {2.0, "1900-01-01 00:00:00"},        // lower sentinel
      {2958465.0, "9999-12-31 00:00:00"},  // upper sentinel
      {45292.5, "2024-01-01 12:00:00"},
      {45292.75, "2024-01-01 18:00:00"},
      {45292.0 + 1.5 / 86400, "2024-01-01 00:00:01.5"},
      {45292.0 + 0.000123 / 86400, "2024-01-01 00:00:00.000123"},
      {-1.75, "1899-12-29 18:00:00"},  // negative: the fraction counts forward
      {-600000.25, "0257-04-02 06:00:00"},
      {2.9999999999999, "1900-01-02 00:00:00"},  // rounds into the next day
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTimeText(c.days), c.text) << c.days;
}

TEST(DateTimeText, ReadsBackWhatItWrites) {
  // The tolerance allows just over half a microsecond of rounding, plus a term for the double's
  // own precision at large day numbers.
  for (double days :
       {0.0, 2.0, 2958465.0, 45292.123456789, -1.75, -36522.5, 1e-6, 45658.000011574}) {
    double back = ParseDateTimeText(FormatDateTimeText(days));
    EXPECT_NEAR(back, days, 1e-6 / 86400 * 0.51 + std::fabs(days) * 1e-15)
        << FormatDateTimeText(days);
  }
}

TEST(DateTimeText, ReadsServerForms) {
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01"), 45292.0);
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01T12:00"), 45292.5);
  // "+00" without minutes checks that the offset's minutes are optional.
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01 12:00:00+00"), 45292.5);
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01 12:00:00Z"), 45292.5);
  // An offset gives the UTC moment, also across midnight.
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01 02:00:00+03"), 45291.0 + 23.0 / 24);
  // 21:30 at -02:30 adds two and a half hours, landing exactly on midnight of the next day.
  EXPECT_DOUBLE_EQ(ParseDateTimeText("2024-01-01 21:30:00-02:30"), 45293.0);
  // Digits beyond microseconds are rounded.
  EXPECT_EQ(FormatDateTimeText(ParseDateTimeText("2024-01-01 00:00:00.1234567")),
            "2024-01-01 00:00:00.123457");
}

TEST(DateTimeText, RefusesOtherTexts) {
  // Each text breaks one rule: an empty text, an unpadded month, month 13, hour 25, a non-digit
  // start, trailing text, a point with no digits, or another layout.
  for (const char* text : {"", "2024-1-01", "2024-13-01", "2024-01-01 25:00", "infinity",
                           "2024-01-01 12:00:00 BC", "2024-01-01 12:00:00.", "01.01.2024"})
    EXPECT_THROW(ParseDateTimeText(text), EConvertError) << text;
  // -700000 lies before year 1 and NaN is not finite, so formatting fails for both.
  EXPECT_THROW(FormatDateTimeText(-700000.0), EConvertError);
  EXPECT_THROW(FormatDateTimeText(NAN), EConvertError);
}

TEST(DecimalText, FloatsBecomePlainDecimals) {
  EXPECT_EQ(FloatToDecimalText(0.1), "0.1");
  EXPECT_EQ(FloatToDecimalText(-2.5), "-2.5");
  EXPECT_EQ(FloatToDecimalText(1e20), "100000000000000000000");
  EXPECT_EQ(FloatToDecimalText(1.25e-7), "0.000000125");
  EXPECT_EQ(FloatToDecimalText(0.0), "0");
  EXPECT_EQ(FloatToDecimalText(-0.0), "0");
  EXPECT_EQ(FloatToDecimalText(123.0), "123");
  EXPECT_EQ(FloatToDecimalText(-0.001953125), "-0.001953125");
  // Beyond 2^53 the shortest digits that read back as the double, never the
  // digits of its binary expansion.
  EXPECT_EQ(FloatToDecimalText(40817810500000000001.0), "40817810500000000000");
  EXPECT_EQ(FloatToDecimalText(1.2345678901234568e37), "12345678901234568000000000000000000000");
  // Each text must read back through stod as the same double. The values cover a repeating
  // fraction, a tiny value, the largest finite double and a literal just above 2^53.
  for (double value : {0.1, 1.0 / 3, 2.5e-300, 1.7976931348623157e308, 9007199254740993.0})
    EXPECT_EQ(std::stod(FloatToDecimalText(value)), value) << value;
  EXPECT_THROW(FloatToDecimalText(INFINITY), EConvertError);
  // The cases expect a leading minus and a point with digits on at least one side to pass, and a
  // plus, exponent, comma, space or second point to fail.
  EXPECT_TRUE(IsDecimalText("-12.50"));
  EXPECT_TRUE(IsDecimalText(".5"));
  EXPECT_TRUE(IsDecimalText("12."));
  for (const char* text : {"", "-", ".", "1e5", "+1", "1,5", " 1", "NaN", "1.2.3"})
    EXPECT_FALSE(IsDecimalText(text)) << text;
}

TEST(IntegerText, WholeDecimalsAreIntegers) {
  // INT64_MIN reads back exactly, while one past INT64_MAX overflows and fails.
  EXPECT_EQ(ParseIntegerText("-9223372036854775808", "v"), INT64_MIN);
  // Zeros after the point still give an integer, here one beyond 32 bits.
  EXPECT_EQ(ParseIntegerText("4294967296.000", "v"), 4294967296LL);
  EXPECT_THROW(ParseIntegerText("1.5", "A"), EConvertError);
  EXPECT_THROW(ParseIntegerText("9223372036854775808", "v"), EConvertError);
  try {
    ParseIntegerText("abc", "A");
    FAIL();
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "Column \"A\" holds \"abc\", which is not a 64-bit integer");
  }
}

// Reports PostgreSQL and numbers its placeholders "$1", "$2", so translation is tested without a
// connection.
class TTestDialect : public TDbDialect {
 public:
  TDbBackend Backend() const override { return TDbBackend::POSTGRESQL; }
  std::string_view Name() const override { return "test"; }
  std::string_view DateTimeColumnType() const override { return "TIMESTAMP"; }
  std::string Placeholder(size_t number) const override { return "$" + std::to_string(number); }
};

TEST(NamedBinds, TranslatesOnlyRealBinds) {
  TTestDialect dialect;
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  // The cases cover case-insensitive reuse of a name and numbering by first use. Binds inside
  // quotes, casts, comments, dollar quotes and array slices stay untouched, and a UTF-8 name is
  // kept byte for byte.
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :Id AND b = :ID",
       "SELECT * FROM t WHERE a = $1 AND b = $1",
       {"ID"}},
      {"UPDATE t SET x = :x, y = :y_2 WHERE k = :k",
       "UPDATE t SET x = $1, y = $2 WHERE k = $3",
       {"X", "Y_2", "K"}},
      {"SELECT ':no', \"a:b\", x::text, :v FROM t",
       "SELECT ':no', \"a:b\", x::text, $1 FROM t",
       {"V"}},
      {"SELECT 'it''s :no' || :v", "SELECT 'it''s :no' || $1", {"V"}},
      {"SELECT 1 -- :no\n, :v /* :no */", "SELECT 1 -- :no\n, $1 /* :no */", {"V"}},
      {"DO $$ BEGIN x := :no; END $$; SELECT :v", "DO $$ BEGIN x := :no; END $$; SELECT $1", {"V"}},
      {"SELECT $tag$ :no $tag$, :v", "SELECT $tag$ :no $tag$, $1", {"V"}},
      {"SELECT a[1:2], :v", "SELECT a[1:2], $1", {"V"}},
      {"INSERT INTO t VALUES (:\xD0\x98\xD0\x9C\xD0\xAF)",
       "INSERT INTO t VALUES ($1)",
       {"\xD0\x98\xD0\x9C\xD0\xAF"}},
  };
  for (const Case& c : cases) {
    TTranslatedSql translated = TranslateNamedBinds(c.sql, dialect);
    EXPECT_EQ(translated.Text, c.text) << c.sql;
    EXPECT_EQ(translated.Names, c.names) << c.sql;
  }
}

TEST(ConnectIdentifier, ChoosesTheBackend) {
  struct Case {
    const char* sid;
    TDbBackend backend;
    const char* location;
  };
  // A "sqlite:" prefix takes any path. Otherwise a .db or .sqlite suffix in any letter case picks
  // SQLite, while the two URI schemes and keyword strings pick PostgreSQL with the text kept
  // whole.
  const Case cases[] = {
      {"sqlite:/var/lib/site.data", TDbBackend::SQLITE, "/var/lib/site.data"},
      {"/var/lib/site.db", TDbBackend::SQLITE, "/var/lib/site.db"},
      {"site.SQLite", TDbBackend::SQLITE, "site.SQLite"},
      {"postgresql://h/db", TDbBackend::POSTGRESQL, "postgresql://h/db"},
      {"postgres://h:5433/db?sslmode=require", TDbBackend::POSTGRESQL,
       "postgres://h:5433/db?sslmode=require"},
      {"host=/tmp dbname=site", TDbBackend::POSTGRESQL, "host=/tmp dbname=site"},
      {"  dbname = site", TDbBackend::POSTGRESQL, "  dbname = site"},
  };
  for (const Case& c : cases) {
    TConnectTarget target = ParseConnectIdentifier(c.sid);
    EXPECT_EQ(target.Backend, c.backend) << c.sid;
    EXPECT_EQ(target.Location, c.location) << c.sid;
  }
}

TEST(ConnectIdentifier, RefusesOtherFormsAndListsTheAccepted) {
  // No identifier here matches a form; "sqlite:" fails because nothing follows the prefix. The
  // message must quote the identifier and name the accepted forms.
  for (const char* sid : {"ORCL", "", "sqlite:", "mysql://h/db", "site.dbx"}) {
    try {
      ParseConnectIdentifier(sid);
      FAIL() << sid;
    } catch (const EDatabaseError& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(std::string("\"") + sid + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("sqlite:PATH"), std::string::npos) << message;
      EXPECT_NE(message.find("postgresql://"), std::string::npos) << message;
    }
  }
}

TEST(DeclaredType, KindsAndSizes) {
  struct Case {
    const char* declared;
    TDbType type;
    int64_t size;
    int precision;
    int scale;
  };
  // The cases expect a size from the parenthesised number for text and byte types, and precision
  // and scale for decimals. A TIMESTAMP's number is not kept as a size, and an empty declaration
  // is UNKNOWN.
  const Case cases[] = {
      {"INTEGER", TDbType::INTEGER, 0, 0, 0},
      {"BIGINT", TDbType::INTEGER, 0, 0, 0},
      {"VARCHAR(40)", TDbType::TEXT, 40, 0, 0},
      {"varchar2(255 char)", TDbType::TEXT, 255, 0, 0},
      {"NUMBER(12, 2)", TDbType::DECIMAL, 0, 12, 2},
      {"NUMERIC", TDbType::DECIMAL, 0, 0, 0},
      {"DECIMAL(38)", TDbType::DECIMAL, 0, 38, 0},
      {"DOUBLE PRECISION", TDbType::FLOAT, 0, 0, 0},
      {"REAL", TDbType::FLOAT, 0, 0, 0},
      {"BLOB", TDbType::BYTES, 0, 0, 0},
      {"RAW(16)", TDbType::BYTES, 16, 0, 0},
      {"TIMESTAMP(6)", TDbType::DATETIME, 0, 0, 0},
      {"DATE", TDbType::DATETIME, 0, 0, 0},
      {"TEXT", TDbType::TEXT, 0, 0, 0},
      {"", TDbType::UNKNOWN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TDbColumn column;
    ApplyDeclaredType(c.declared, column);
    EXPECT_EQ(column.Type, c.type) << c.declared;
    EXPECT_EQ(column.Size, c.size) << c.declared;
    EXPECT_EQ(column.Precision, c.precision) << c.declared;
    EXPECT_EQ(column.Scale, c.scale) << c.declared;
    // The declared text is kept as given, letter case included.
    EXPECT_EQ(column.DeclaredType, c.declared);
  }
}

}  // namespace
}  // namespace Quillomar
