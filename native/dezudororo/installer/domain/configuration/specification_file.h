// The installation specification read from resource.xml: the records of its installer/db, one per child
// element, each made of its "field" children (name, value or text, attribute words).
//
//   auto spec = DezudororoInstaller::CreateSpecification(files, "ru");  // ru/resource.xml, else resource.xml
//   spec->Get(L"guiTree")->GetProperty("adjacencyList");
#pragma once

#include <memory>
#include <string>

#include "dezudororo/installer/domain/configuration/specification.h"
#include "file/file_object.h"

namespace DezudororoInstaller {

class InstallationFiles;

// A new specification from files' "<language>/resource.xml", or from "resource.xml" when the language is
// empty or "en" or its copy cannot be opened (that failure is not reported). A failure to open "resource.xml"
// and every reading failure are raised.
std::shared_ptr<Specification> CreateSpecification(InstallationFiles& files, const std::string& language);

// Adds to specification one record per child element of the document's installer/db, in document order.
// Raises 0x00624E20 for a document that does not read to its end (the parse error as its cause), one without
// installer/db, a field without a name or a second record of an id; 0x00624E81 for a record without "id".
// Records added before a failure stay.
void ReadUnitsFromFile(i_file& file, const std::shared_ptr<Specification>& specification);

}  // namespace DezudororoInstaller
