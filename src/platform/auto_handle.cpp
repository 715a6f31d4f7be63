/*
 * Releases the directory stream held by TAutoFindHandle.
 */
#include "platform/auto_handle.h"

#include <utility>

namespace Quillomar {

void TAutoFindHandle::Close() {
  // The member is set to null before closedir runs, so a second Close does nothing.
  if (dir_ != nullptr) closedir(std::exchange(dir_, nullptr));
}

}  // namespace Quillomar
