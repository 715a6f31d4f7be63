/*
 * Turns a numeric result into its message for the user; the numbers match the values of
 * TKeyResult, and ResultText(2) also ends the exception text when CreateKekFile cannot make a
 * file. Codes 14, 15, 20 and 23 have no TKeyResult value but still get texts of their own, each
 * saying it is not produced.
 */
#include "keys/code_generation.h"

namespace Quillomar {

// Any other value, negative ones included, such as 3, 7 or 16, falls to the default text.
std::string ResultText(int code) {
  switch (code) {
    case 0:
      return "The codes were generated";
    case 1:
      return "The hardware library or its function was not found";
    case 2:
      return "The hardware identifier could not be computed, differs between processors, or "
             "could not be encrypted";
    case 4:
      return "The KEK file could not be opened";
    case 5:
      return "The KEK file could not be read completely";
    case 6:
      return "The KEK file has a wrong size or signature, or does not open on this machine";
    case 8:
      return "The in-process memory protection of the KEK failed";
    case 9:
      return "An issuer key could not be decrypted";
    case 10:
      return "The KEK has not been loaded";
    case 11:
      return "A database error occurred";
    case 12:
      return "At least one issuer key row was rejected";
    case 13:
      return "The digits for a code are outside the allowed length";
    case 14:
      return "Result 14 is not produced by this version of the code generation";
    case 15:
      return "Result 15 is not produced by this version of the code generation";
    case 19:
      return "The digit encryption failed";
    case 20:
      return "Result 20 is not produced by this version of the code generation";
    case 21:
      return "There is no issuer key with the requested id";
    case 22:
      return "There are no issuer keys";
    case 23:
      return "Result 23 is not produced by this version of the code generation";
    case 24:
      return "A key check value could not be computed";
    case 25:
      return "There are no records to process";
    case 26:
      return "The code of at least one record could not be computed";
    case 27:
      return "The code of at least one record could not be stored";
    // The one text shared by every code without a case.
    default:
      return "The code generation ended with an unknown result";
  }
}

}  // namespace Quillomar
