/*
 * Builds the seven stage datasets through the owner's factory and closes them on demand or when
 * destroyed. It forwards the issue-list close and reopen to the owner's callbacks, and skips a
 * callback that was not given.
 */
#include "update/UpdateDatasets.h"

#include <stdexcept>

namespace hf {

TUpdateDatasets::TUpdateDatasets(const Factory& factory, IssueLists lists)
    : tabelle1_(factory("tabelle1")),
      tabelle2_(factory("tabelle2")),
      tabelle3_(factory("tabelle3")),
      tabelle4_(factory("tabelle4")),
      tabelle5_(factory("tabelle5")),
      tabelle6_(factory("tabelle6")),
      tabelle7_(factory("tabelle7")),
      lists_(std::move(lists)) {}

TUpdateDatasets::~TUpdateDatasets() {
  CloseAll();
}

void TUpdateDatasets::CloseIssueLists() {
  if (lists_.close) lists_.close();
}

void TUpdateDatasets::ReopenIssueLists() {
  if (lists_.reopen) lists_.reopen();
}

std::string TUpdateDatasets::CloseAll() {
  std::string first;
  for (UpdateTable* t : {tabelle1_.get(), tabelle2_.get(), tabelle3_.get(), tabelle4_.get(),
                         tabelle5_.get(), tabelle6_.get(), tabelle7_.get()}) {
    // A slot for which the factory returned no table is passed over.
    if (!t) continue;
    // Each close is tried on its own, so a table whose cancel or close throws still lets the later
    // ones close. Only the first message is kept; the messages of later failures are lost.
    try {
      TDataSet& ds = t->DataSet();
      if (ds.Active()) {
        // A record left in edit by a failed post is given up, not posted a second time.
        if (ds.State() == dsEdit || ds.State() == dsInsert) ds.Cancel();
        ds.Close();
      }
    } catch (const std::exception& e) {
      if (first.empty()) first = e.what();
    }
  }
  return first;
}

}  // namespace hf
