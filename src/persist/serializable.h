#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "persist/property_table.h"
#include "platform/exception.h"

namespace Quillomar {

// The XML document does not parse, or its root element is not the object's.
class EXMLError : public Exception {
 public:
  using Exception::Exception;
};

// An object persisted as one XML element through its published properties.
//
// A class declares its properties by overriding DeclareProperties, calling
// its parent's first so that the table runs from the root of the hierarchy
// down:
//
//   void TFoo::DeclareProperties(TPropertyTable& table) {
//     TSerializable::DeclareProperties(table);
//     table.Text("Host", Host);
//     table.Integer("Port", Port);
//   }
//
// Nested objects and lists are owned members created in the constructor, so
// loading only ever fills them.
class TSerializable {
 public:
  TSerializable() = default;
  virtual ~TSerializable() = default;
  TSerializable(const TSerializable&) = delete;
  TSerializable& operator=(const TSerializable&) = delete;

  // The two properties of the component base; empty and zero on persisted
  // objects, so never written, but applied when met on reading.
  std::string Name;
  int32_t Tag = 0;

  virtual void BeforeSave() {}
  virtual void AfterSave() {}
  virtual void BeforeLoad() {}
  virtual void AfterLoad() {}

  // Fixed element name of the class.
  virtual std::string NodeName() const = 0;

  void LoadFromNode(const pugi::xml_node& element);
  pugi::xml_node SaveToNode(pugi::xml_node parent);

  void LoadFromFile(const std::string& fileName);
  // Writes atomically (temporary file, fsync, rename); a failure leaves the
  // previous file whole.
  void SaveToFile(const std::string& fileName, mode_t mode = 0644);

  void LoadFromStream(std::istream& stream);
  void SaveToStream(std::ostream& stream);
  void LoadFromString(std::string_view xml);
  std::string SaveToString();

  // Deep copy from an object of the same class: every published property,
  // nested objects by their own Assign, lists item by item; then the
  // unpublished fields the class copies. Another class fails with EConvertError.
  virtual void Assign(const TSerializable& source);

  // The ordered property table bound to this object.
  TPropertyTable Properties();

 protected:
  virtual void DeclareProperties(TPropertyTable& table);
  // Unpublished fields that Assign copies too; empty in the base.
  virtual void AssignUnpublished(const TSerializable& /*source*/) {}
};

// Owning list of serializable objects; clearing or destroying it frees the items.
class TSerializableList {
 public:
  virtual ~TSerializableList() = default;

  // A new item of the list's item class, not yet in the list.
  virtual std::unique_ptr<TSerializable> CreateItem() const = 0;
  // Creates an item, appends it and returns it.
  TSerializable& AddItem();
  void Append(std::unique_ptr<TSerializable> item);

  size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  TSerializable& ItemAt(size_t index) const { return *items_.at(index); }
  void Delete(size_t index);
  void Clear() { items_.clear(); }

 protected:
  std::vector<std::unique_ptr<TSerializable>> items_;
};

template <class Item>
class TSerializableListImpl : public TSerializableList {
 public:
  std::unique_ptr<TSerializable> CreateItem() const override { return std::make_unique<Item>(); }

  Item& Add() { return static_cast<Item&>(AddItem()); }
  Item& operator[](size_t index) const { return static_cast<Item&>(ItemAt(index)); }

  class iterator {
   public:
    using Base = std::vector<std::unique_ptr<TSerializable>>::const_iterator;
    explicit iterator(Base base) : base_(base) {}
    Item& operator*() const { return static_cast<Item&>(**base_); }
    Item* operator->() const { return static_cast<Item*>(base_->get()); }
    iterator& operator++() {
      ++base_;
      return *this;
    }
    bool operator==(const iterator& other) const = default;

   private:
    Base base_;
  };
  iterator begin() const { return iterator(items_.begin()); }
  iterator end() const { return iterator(items_.end()); }
};

}  // namespace Quillomar
