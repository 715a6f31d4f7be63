/*
 * Stores objects as XML through their declared property tables. SaveToNode and LoadFromNode walk a
 * table built for this call, writing or reading scalars as attributes, nested objects as child
 * elements by NodeName, and lists as an element named after the property with one child per item.
 * Secret values go through the installed codec. Before and After hooks surround each walk, and
 * Assign copies through two tables of the same exact type.
 */
#include "persist/serializable.h"

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include "persist/secret_codec.h"
#include "persist/xml_reader.h"
#include "platform/files.h"

namespace Quillomar {
namespace {

pugi::xml_document NewDocument() {
  pugi::xml_document document;
  // Each saved document starts with an XML declaration for version 1.0 in UTF-8.
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  return document;
}

// Of two attributes of one name the parser would hand over the first, so a
// file could say one thing to this program and another to the next reader.
void CheckUniqueAttributes(const pugi::xml_node& element) {
  std::vector<std::string_view> names;
  for (pugi::xml_attribute attribute : element.attributes()) names.emplace_back(attribute.name());
  // Sorting puts equal names side by side, so adjacent_find finds any duplicate: names A, B, A
  // sort to A, A, B.
  std::sort(names.begin(), names.end());
  auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end())
    throw EXMLError("The element <" + std::string(element.name()) + "> has the attribute " +
                    std::string(*twice) + " twice");
}

}  // namespace

// The base properties are Name and Tag; subclasses add theirs to the same table.
void TSerializable::DeclareProperties(TPropertyTable& table) {
  table.Text("Name", Name);
  table.Integer("Tag", Tag);
}

// A new table on each call, bound to this object.
TPropertyTable TSerializable::Properties() {
  TPropertyTable table;
  DeclareProperties(table);
  return table;
}

// BeforeSave runs first, so changes it makes to the fields are in the saved element.
pugi::xml_node TSerializable::SaveToNode(pugi::xml_node parent) {
  BeforeSave();
  pugi::xml_node element = parent.append_child(NodeName().c_str());
  TPropertyTable table = Properties();
  for (const TProperty& property : table.Items()) {
    switch (property.Kind) {
      case TPropertyKind::Float:
        // Float values are always written, even a zero.
        element.append_attribute(property.Name.c_str()) = property.GetText().c_str();
        break;
      case TPropertyKind::Object:
        property.Object->SaveToNode(element);
        break;
      case TPropertyKind::List: {
        pugi::xml_node list = element.append_child(property.Name.c_str());
        for (size_t i = 0; i < property.List->Count(); ++i)
          property.List->ItemAt(i).SaveToNode(list);
        break;
      }
      case TPropertyKind::Text:
      case TPropertyKind::Integer:
      case TPropertyKind::Int64:
      case TPropertyKind::Enumeration:
      case TPropertyKind::Boolean: {
        std::string text = property.GetText();
        // An empty value is never written, not even an empty secret.
        if (text.empty()) break;
        // Protection comes before the zero check, so it sees the protected text.
        if (property.ProtectedAtRest)
          if (auto codec = SecretCodec()) text = codec->Protect(text);
        bool numeric = property.Kind != TPropertyKind::Text;
        // A numeric "0" is left out, so loading keeps whatever default the class sets, as with a
        // try count of ten.
        if (numeric && text == "0") break;  // the declared default of every property
        element.append_attribute(property.Name.c_str()) = text.c_str();
        break;
      }
    }
  }
  AfterSave();
  return element;
}

void TSerializable::LoadFromNode(const pugi::xml_node& element) {
  // A duplicated attribute rejects the element before any hook or field is touched.
  CheckUniqueAttributes(element);
  BeforeLoad();
  TPropertyTable table = Properties();
  for (const TProperty& property : table.Items()) {
    switch (property.Kind) {
      case TPropertyKind::Object: {
        pugi::xml_node child = element.child(property.Object->NodeName().c_str());
        if (child) property.Object->LoadFromNode(child);
        break;
      }
      case TPropertyKind::List: {
        pugi::xml_node list = element.child(property.Name.c_str());
        // Items are appended to what the list already holds; it is not cleared first.
        for (pugi::xml_node item : list.children()) {
          if (item.type() != pugi::node_element) continue;
          std::unique_ptr<TSerializable> created = property.List->CreateItem();
          created->LoadFromNode(item);
          property.List->Append(std::move(created));
        }
        break;
      }
      default: {
        pugi::xml_attribute attribute = element.attribute(property.Name.c_str());
        // A missing attribute leaves the field at its current value.
        if (!attribute) break;
        std::string_view text = attribute.value();
        std::optional<std::string> clear;
        if (property.ProtectedAtRest)
          if (auto codec = SecretCodec()) clear = codec->Unprotect(text);
        // When the value does not unprotect, or there is no codec, the stored text is parsed as it
        // is.
        property.SetText(clear ? *clear : text);
        break;
      }
    }
  }
  AfterLoad();
}

void TSerializable::SaveToStream(std::ostream& stream) {
  pugi::xml_document document = NewDocument();
  SaveToNode(document);
  document.save(stream, "  ", pugi::format_default, pugi::encoding_utf8);
}

std::string TSerializable::SaveToString() {
  std::ostringstream stream;
  SaveToStream(stream);
  return stream.str();
}

void TSerializable::LoadFromString(std::string_view xml) {
  pugi::xml_document document;
  LoadXmlDocument(document, xml);
  pugi::xml_node root = document.document_element();
  // A document with any other root element is rejected before anything is loaded.
  if (NodeName() != root.name())
    throw EXMLError("The root element is <" + std::string(root.name()) + "> where <" + NodeName() +
                    "> was expected");
  LoadFromNode(root);
}

void TSerializable::LoadFromStream(std::istream& stream) {
  std::string xml((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  LoadFromString(xml);
}

void TSerializable::LoadFromFile(const std::string& fileName) {
  try {
    LoadFromString(ReadWholeFile(fileName));
  } catch (const std::exception& error) {
    // Every std::exception, parse and conversion errors included, is rethrown as an Exception
    // whose text starts with the file name.
    throw Exception("Cannot load \"" + fileName + "\": " + error.what());
  }
}

void TSerializable::SaveToFile(const std::string& fileName, mode_t mode) {
  std::string content = SaveToString();
  WriteFileAtomically(fileName, content, mode);
}

void TSerializable::Assign(const TSerializable& source) {
  // Self-assignment does nothing, so the list below is never cleared while it is also the source.
  if (&source == this) return;
  // The exact dynamic type must match, not just a base class.
  if (typeid(source) != typeid(*this))
    throw EConvertError("Cannot assign a " + source.NodeName() + " to a " + NodeName());
  TPropertyTable mine = Properties();
  TPropertyTable theirs = const_cast<TSerializable&>(source).Properties();
  // With equal types, both tables declare the same properties in the same order, so entry i
  // matches entry i.
  for (size_t i = 0; i < mine.Items().size(); ++i) {
    const TProperty& target = mine.Items()[i];
    const TProperty& from = theirs.Items()[i];
    switch (target.Kind) {
      case TPropertyKind::Object:
        target.Object->Assign(*from.Object);
        break;
      case TPropertyKind::List:
        // The target list is emptied, then rebuilt with new items assigned from the source.
        target.List->Clear();
        for (size_t j = 0; j < from.List->Count(); ++j)
          target.List->AddItem().Assign(from.List->ItemAt(j));
        break;
      default:
        target.CopyFrom(from);
        break;
    }
  }
  // Runs last, after all published properties are copied.
  AssignUnpublished(source);
}

TSerializable& TSerializableList::AddItem() {
  items_.push_back(CreateItem());
  return *items_.back();
}

void TSerializableList::Append(std::unique_ptr<TSerializable> item) {
  items_.push_back(std::move(item));
}

void TSerializableList::Delete(size_t index) {
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

}  // namespace Quillomar
