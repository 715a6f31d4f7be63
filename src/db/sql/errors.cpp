#include "db/sql/errors.h"

namespace Quillomar {

bool IsDeadlock(const std::exception& error) {
  const auto* database = dynamic_cast<const EDatabaseError*>(&error);
  return database != nullptr && database->Deadlock();
}

}  // namespace Quillomar
