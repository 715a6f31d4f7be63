/*
 * Checks parsed XML for secret properties that are still in clear text. It walks the property
 * tables of fresh objects the same way loading does, and stops at the first clear value it finds.
 */
#include "persist/secret_scan.h"

#include "persist/secret_codec.h"

namespace Quillomar {
namespace {

// True at the first clear ProtectedAtRest value, in property order, depth first.
bool Scan(TSerializable& shape, const pugi::xml_node& element, TSecretCodec& codec) {
  TPropertyTable table = shape.Properties();
  for (const TProperty& property : table.Items()) {
    switch (property.Kind) {
      case TPropertyKind::Object: {
        // A nested object is found by its own NodeName, not by the property name, as LoadFromNode
        // does.
        pugi::xml_node child = element.child(property.Object->NodeName().c_str());
        if (child && Scan(*property.Object, child, codec)) return true;
        break;
      }
      case TPropertyKind::List:
        // A missing list element has no children, so the loop does nothing for it. Each element
        // item is scanned with a freshly created item as its shape.
        for (pugi::xml_node item : element.child(property.Name.c_str()).children()) {
          if (item.type() != pugi::node_element) continue;
          if (Scan(*property.List->CreateItem(), item, codec)) return true;
        }
        break;
      default: {
        if (!property.ProtectedAtRest) break;
        std::string_view value = element.attribute(property.Name.c_str()).value();
        // Empty values and values already in the protected form do not count.
        if (!value.empty() && !codec.IsProtected(value)) return true;
        break;
      }
    }
  }
  return false;
}

}  // namespace

bool HoldsClearSecrets(TSerializable& shape, const pugi::xml_node& element) {
  std::shared_ptr<TSecretCodec> codec = SecretCodec();
  return codec && Scan(shape, element, *codec);
}

}  // namespace Quillomar
