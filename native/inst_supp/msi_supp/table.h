// Descriptions of the package tables whose rows brovin's actions fetch and write back: the table's name and
// its key columns. The four in use are built on first use and kept until the library unloads.
//
//   const Table& features = FeatureTable();   // `Feature`, key `Feature`
#pragma once

#include <string>
#include <vector>

class Table {
 public:
  // key_columns: column names separated by single spaces. An empty list or an empty name is a safe assertion;
  // the empty names are left out.
  Table(std::wstring name, const std::wstring& key_columns);

  const std::wstring& name() const { return name_; }
  const std::vector<std::wstring>& keys() const { return keys_; }

 private:
  std::wstring name_;
  std::vector<std::wstring> keys_;
};

const Table& FeatureRestrictionTable();  // keys `Feature` `Binary` `Entry` `Text`
const Table& FeatureTable();             // key `Feature`
const Table& FileTable();                // key `File`
const Table& ShortcutTable();            // key `Shortcut`
