// Owners of libxml2 objects.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <memory>

namespace mdxml {

// Stateless deleters through which the unique_ptr aliases below release libxml2 objects with the
// library's own free functions; unique_ptr skips the deleter when it holds NULL.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct WriterFree {
  void operator()(xmlTextWriter* w) const { xmlFreeTextWriter(w); }
};
struct CharFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};

using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using WriterPtr = std::unique_ptr<xmlTextWriter, WriterFree>;
using CharPtr = std::unique_ptr<xmlChar, CharFree>;

}  // namespace mdxml
