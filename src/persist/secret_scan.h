#pragma once

#include <pugixml.hpp>

#include "persist/serializable.h"

namespace Quillomar {

// Whether an element holds, where `shape` would read them, secret properties
// in clear text: values that the installed secret codec would protect on the
// next save. Walks nested objects and list items as loading does; `shape` is
// only asked for its properties, never changed. False without a codec.
bool HoldsClearSecrets(TSerializable& shape, const pugi::xml_node& element);

}  // namespace Quillomar
