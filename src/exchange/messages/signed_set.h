#pragma once

#include <string>
#include <vector>

#include "archive/export_file.h"
#include "exchange/messages/messages.h"

namespace Quillomar {

// The bare names a set's signature file lists, in the order the sending side
// signs them; the receiving side requires every one of them, since a
// signature proves only what it lists.
//
// A request set (the descriptor is the request's RequestData): the request
// file and the meta file, then the data file for the request types that carry
// an export (REPLICATION, CORRECTION_MERGE, COMPARISON_MERGE).
std::vector<std::string> RequestSetSignedNames(const TExportFile& descriptor, TRequestType type);
// A response set that carries an export (the descriptor is the response's
// ResponseData): the meta file, the data file, the response file. Answers
// without an export have no signature file.
std::vector<std::string> ResponseSetSignedNames(const TExportFile& descriptor);

}  // namespace Quillomar
