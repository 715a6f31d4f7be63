/*
 * Lists the bare file names that a request or response signature must cover, each made by the
 * export descriptor.
 */
#include "exchange/messages/signed_set.h"

namespace Quillomar {

std::vector<std::string> RequestSetSignedNames(const TExportFile& descriptor, TRequestType type) {
  std::vector<std::string> names{descriptor.RequestFileName(), descriptor.MetaFileName()};
  // Only these three types add the data file; the comparison types and UNKNOWN get two names.
  if (type == TRequestType::REPLICATION || type == TRequestType::CORRECTION_MERGE ||
      type == TRequestType::COMPARISON_MERGE)
    names.push_back(descriptor.DataFileName());
  return names;
}

std::vector<std::string> ResponseSetSignedNames(const TExportFile& descriptor) {
  return {descriptor.MetaFileName(), descriptor.DataFileName(), descriptor.ResponseFileName()};
}

}  // namespace Quillomar
