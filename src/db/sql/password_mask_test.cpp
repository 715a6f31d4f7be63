#include "db/sql/password_mask.h"

#include <gtest/gtest.h>

namespace Quillomar {
namespace {

TEST(PasswordMask, EveryFormOfTheConnectStringSyntax) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      // URI user information.
      {"postgresql://bob:s3cret@host:5432/db", "postgresql://bob:***@host:5432/db"},
      {"postgres://bob:s3cret@host/db", "postgres://bob:***@host/db"},
      {"POSTGRESQL://bob:s3cret@host/db", "POSTGRESQL://bob:***@host/db"},
      {"postgresql://b%40b:p%40ss@host/db", "postgresql://b%40b:***@host/db"},
      {"postgresql://bob:p@ss@host/db", "postgresql://bob:***@host/db"},
      {"postgresql://bob:pa/ss@host/db", "postgresql://bob:***@host/db"},
      {"postgresql://bob:p?ss@host/db", "postgresql://bob:***@host/db"},
      {"postgresql://bob:s3cret@h1:5432,h2:5433/db", "postgresql://bob:***@h1:5432,h2:5433/db"},
      {"postgresql://bob:s3cret@host", "postgresql://bob:***@host"},
      {"postgresql://bob@host/db", "postgresql://bob@host/db"},
      {"postgresql://host:5432/db", "postgresql://host:5432/db"},
      // URI query parameters, names percent-encoded and in any case.
      {"postgresql://bob@host/db?password=s3cret&sslmode=require",
       "postgresql://bob@host/db?password=***&sslmode=require"},
      {"postgresql://host/db?sslmode=require&PassWord=s3cret",
       "postgresql://host/db?sslmode=require&PassWord=***"},
      {"postgresql://host/db?pass%77ord=s3cret", "postgresql://host/db?pass%77ord=***"},
      {"postgresql://host/db?%70%61%73%73%77%6F%72%64=s%33cret&x=1",
       "postgresql://host/db?%70%61%73%73%77%6F%72%64=***&x=1"},
      {"postgresql://host/db?password=a%26b c&x=1", "postgresql://host/db?password=***&x=1"},
      {"postgresql://host:5432?user=a@b&password=s3cret", "postgresql://host:***@b&password=***"},
      {"postgresql://host/db?passwordless=1", "postgresql://host/db?passwordless=1"},
      // keyword = value, quoted or not, with backslash escapes, in any case.
      {"host=h password=s3cret dbname=d", "host=h password=*** dbname=d"},
      {"password=s3cret", "password=***"},
      {"host=h password = 's3 cret' dbname=d", "host=h password = *** dbname=d"},
      {"host=h password='it\\'s a \\\\secret' dbname=d", "host=h password=*** dbname=d"},
      {"host=h password=sec\\ ret dbname=d", "host=h password=*** dbname=d"},
      {"host=h\tPASSWORD=s3cret", "host=h\tPASSWORD=***"},
      {"host=h pass%77ord=s3cret", "host=h pass%77ord=***"},
      {"host=h password='unterminated dbname=d", "host=h password=***"},
      {"host=h password='' dbname=d", "host=h password='' dbname=d"},
      {"host=h passwordless=1 mypassword=2", "host=h passwordless=1 mypassword=2"},
      // An expanded dbname is a connect string of its own.
      {"dbname=postgresql://bob:s3cret@h/db host=x", "dbname=postgresql://bob:***@h/db host=x"},
      {"dbname='host=h password=s3cret' sslmode=require",
       "dbname='host=h password=***' sslmode=require"},
      {"dbname='host=h password=\\'s 3\\'' sslmode=require", "dbname=*** sslmode=require"},
      // Other texts.
      {"Server=x;Pwd=s3cret;", "Server=x;Pwd=***;"},
      {"see \"postgresql://bob:s3cret@host\": password=x&y",
       "see \"postgresql://bob:***@host\": password=***&y"},
      {"/data/site.db", "/data/site.db"},
      {"sqlite:/data/site.db", "sqlite:/data/site.db"},
      {"ORCL", "ORCL"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskPasswords(c.text), c.masked) << c.text;
}

TEST(PasswordMask, ErrorTextsLoseThePasswordsTheyQuote) {
  struct Case {
    const char* message;
    const char* identifier;
    const char* password;
    const char* masked;
  };
  const Case cases[] = {
      {"end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://bob:s3cret@[::1/db\"",
       "postgresql://bob:s3cret@[::1/db", "",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://bob:***@[::1/db\""},
      {"invalid percent-encoded token: \"s%zzret\"", "postgresql://bob:s%zzret@h/db", "",
       "invalid percent-encoded token: \"***\""},
      {"invalid percent-encoded token: \"a%z\"", "postgresql://h/db?password=a%z", "",
       "invalid percent-encoded token: \"***\""},
      {"password authentication failed; tried Profile-Pass", "host=h", "Profile-Pass",
       "password authentication failed; tried ***"},
      {"option \"pw\" and the word pwned", "host=h", "pw", "option \"***\" and the word pwned"},
      {"server closed the connection", "host=h password=sec\\ ret", "",
       "server closed the connection"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaskPasswordsInMessage(c.message, c.identifier, c.password), c.masked) << c.message;
}

}  // namespace
}  // namespace Quillomar
