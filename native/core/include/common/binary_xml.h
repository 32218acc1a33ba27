// The readers of binary XML and the callback interface they drive.
//
// A binary document is "BXML", a version byte, a byte that readers ignore, and the root element record. Names
// of elements and attributes share one table per document: a name is a varint id, followed by its length and
// bytes the first time the id appears. Version 1 (read and written) gives each element a count byte of
// attributes and a varint count of texts; version 2 (read only) ends every list with the id 0 and may hold raw
// content. xml_parser::ReadBinaryDocument picks the reader by the version byte and builds the tree with
// binary_reader; other handlers see the same calls.
//
// Varints are unsigned 32-bit numbers in groups of 7 bits, least significant first; one longer than five bytes
// or above 32 bits fails the read. Announced lengths are read in bounded chunks: a short stream fails as soon as
// its bytes run out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/xml_parser.h"

// Every callback does nothing unless overridden.
class xml_reader_interface {
 public:
  virtual ~xml_reader_interface() = default;
  virtual void StartDocument() {}
  virtual void EndDocument() {}
  virtual void StartElement(const std::string& name) { static_cast<void>(name); }
  virtual void EndElement() {}
  virtual void Attribute(const std::string& name, const Common::WideString& value) {
    static_cast<void>(name), static_cast<void>(value);
  }
  virtual void Text(const Common::WideString& value) { static_cast<void>(value); }
  virtual void RawData(const std::string& bytes) { static_cast<void>(bytes); }
};

// Reads from input (not owned) into handler (not owned); the name table lives as long as the reader.
class xml_reader_core {
 public:
  enum class Outcome { kElement, kEndOfList, kFailed };

  xml_reader_core(i_file& input, xml_reader_interface& handler) : input_(input), handler_(handler) {}
  xml_reader_core(const xml_reader_core&) = delete;
  xml_reader_core& operator=(const xml_reader_core&) = delete;
  virtual ~xml_reader_core() = default;

  // One element record with its subtree; kEndOfList where a list of elements ends (version 2 only).
  virtual Outcome ReadElement() = 0;

 protected:
  // False for a varint longer than five bytes or above 32 bits. A short stream reads as 0 (its error is held).
  bool ReadVarint(std::uint32_t& value);
  // count bytes in bounded chunks; false (out cleared) as soon as the stream holds an error.
  bool ReadBytes(std::uint32_t count, std::string& out);
  // A text of count bytes in UTF-8: empty when count is 0 or the stream holds an error.
  Common::WideString ReadText(std::uint32_t count);
  // A name reference; with id_zero_ends, id 0 sets ended and reads nothing more. False when the definition of
  // a new id cannot be read.
  bool ReadName(bool id_zero_ends, std::string& name, bool& ended);
  i_file& input_;
  xml_reader_interface& handler_;
  std::map<std::uint32_t, std::string> names_;
  std::size_t depth_ = 0;  // elements open; refused past xml_parser::kMaxDepth
};

class xml_reader_binary_old final : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  Outcome ReadElement() override;
};

class xml_reader_binary_new final : public xml_reader_core {
 public:
  using xml_reader_core::xml_reader_core;
  Outcome ReadElement() override;

 private:
  // A varint V, then V/2 bytes: text when V is even, raw bytes when odd.
  bool ReadContent();
};

// Builds the tree into the caller's root slot.
class binary_reader final : public xml_reader_interface {
 public:
  explicit binary_reader(std::unique_ptr<xml_parser::tag>& root) : root_(root) {}
  void StartDocument() override { open_.clear(); }
  // The first element replaces the tree in the root slot; later ones are children of the open element.
  void StartElement(const std::string& name) override;
  void EndElement() override;
  // The first value of a name stays.
  void Attribute(const std::string& name, const Common::WideString& value) override;
  // Sets the open element's last text: the one after its latest child.
  void Text(const Common::WideString& value) override;

 private:
  std::unique_ptr<xml_parser::tag>& root_;
  std::vector<xml_parser::tag*> open_;  // owned by the tree
};
