#pragma once

#include <string>
#include <string_view>

namespace Quillomar {

// The text with every password that libpq's connect-string syntax lets it
// carry replaced by "***"; for connect identifiers wherever one is shown.
//
// URI (postgresql:// or postgres://, any letter case): the password of the
// user information, from the first ':' after "://" to the '@' that ends it
// (the last '@' before the first '/', or before the first '?' when that one
// lies further on, so that a '/', '?' or '@' in an unencoded password is
// masked too); and the value of every query parameter whose name,
// percent-decoded and in any letter case, is "password" (or "pwd", as other
// connect strings name it), up to the next '&'.
//
// Keywords (keyword = value ...): the value of every "password" (or "pwd") keyword, in
// any letter case and with percent-encoded letters, quoted ('...', with \'
// and \\ inside) or not (up to the first whitespace not escaped by a
// backslash), quotes included. A value of another keyword that is itself a
// URI or a keyword string (an expanded dbname) is masked by the same rules;
// when it holds backslash escapes and a password, it is masked whole.
//
// Any other text: URI user information as above, up to the first whitespace
// or quote, and "password=" or "pwd=" assignments up to the first
// whitespace, quote, '&' or ';'.
std::string MaskPasswords(std::string_view text);

// A library's error text, which may quote the identifier whole or in parts:
// the identifier is replaced by its masked form, and each password it holds,
// and the password given beside it, by "***" (bare when at least four
// characters long, since a shorter one would hit ordinary words; in double
// quotes always).
std::string MaskPasswordsInMessage(std::string_view message, std::string_view identifier,
                                   std::string_view password);

}  // namespace Quillomar
