// Evaluates one stored document, as a bulk scan of the note store reads it, for a view: whether the
// selection formula selects it (views only), its parent, and its column values (the column's own formula,
// else the column formula merged into the selection formula, else the document item of the column's
// name). Internal to the view module.
#pragma once
#include <memory>
#include <vector>

#include "platform/nsf/scan.h"
#include "platform/nsf/types.h"
#include "platform/view/design.h"
#include "platform/view/index.h"

namespace plat::view {

class DocumentEvaluator {
 public:
  ~DocumentEvaluator();
  // Compiles the design's formulas for the documents of `db`; a formula that does not load gives its
  // status.
  static STATUS Create(const ViewDesignInfo& design, nsf::DBHANDLE db, std::unique_ptr<DocumentEvaluator>* out);

  // Evaluates a scanned document. `selected` is always true for folders (membership decides there).
  STATUS Evaluate(const nsf::ScannedNote& note, bool* selected, IndexDocument* doc);

  std::vector<IndexColumn> Columns() const;
  // Whether the selection takes in direct responses of selected documents (@AllChildren): whether a
  // response is selected then depends on its parent as well as on itself.
  bool SelectsChildren() const;
  // Whether the selection or a column calls a time-, setting- or user-dependent function: its entries
  // can change while no note does.
  bool Volatile() const;

 private:
  DocumentEvaluator() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat::view
