/*
 * Carries change notices from a dataset to its data sources and on to their links. Each
 * TDataSource adds itself to its dataset's dataSources_ list, passes every DataEvent to the links
 * still registered, and then calls its own handlers. Each TDataLink tracks whether its source is
 * enabled and its dataset open. It keeps a window of bufferCount_ records starting at firstRecord_
 * and turns events into virtual hooks. Adding or removing a link makes the dataset recount its
 * buffers, using the largest window any link asks for. TMasterDataLink rebuilds its list of master
 * fields and calls OnMasterChange or OnMasterDisable.
 */
#include "dataset/DataSource.h"

#include <algorithm>

#include "dataset/DbConsts.h"

namespace hf {

// ---- TDataSource ----------------------------------------------------------------------------

TDataSource::~TDataSource() {
  // Detaching first sends deUpdateState while the links are still attached, so each of them goes
  // inactive before the source disappears.
  SetDataSet(nullptr);
  // The loop runs over a copy, so hooks run by UpdateState cannot invalidate it.
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    // The back pointer is cleared directly, not through SetDataSource, so links_ is not edited
    // here and the link's destructor later skips RemoveLink on this dead source.
    link->dataSource_ = nullptr;
    link->UpdateState();
  }
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // A dataset whose chain of masters leads back to this source would drive itself.
  TDataSet* walk = dataSet;
  // The walk goes dataset, its source, that source's dataset, and so on. The step cap ends it if
  // it meets a cycle that does not pass through this source.
  for (int steps = 0; walk && steps < 10000; ++steps) {
    TDataSource* master = walk->GetDataSource();
    if (!master) break;
    // DatabaseError throws, so on a cycle the old dataset stays attached and nothing changes.
    if (master == this) DatabaseError(dbconsts::kCircularDataLink);
    walk = master->DataSet();
  }
  if (dataSet_) {
    auto& v = dataSet_->dataSources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataSet_ = dataSet;
  if (dataSet_) {
    dataSet_->dataSources_.push_back(this);
    // The new dataset now has more links, so it recounts the buffers they ask for.
    dataSet_->UpdateBufferCount();
  }
  // Rebroadcasts the state so state_ and every link pick up the new dataset, or go inactive when
  // it is null.
  DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  DataEvent(deUpdateState, 0);
}

void TDataSource::Edit() {
  if (dataSet_ && dataSet_->State() == dsBrowse && dataSet_->CanModify()) dataSet_->Edit();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    TDataSetState newState = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
    bool changed = newState != state_;
    state_ = newState;
    // Links hear every deUpdateState, even when state_ is unchanged, because each link checks its
    // own state. OnStateChange runs only on a real change.
    NotifyLinks(event, info);
    if (changed && OnStateChange) OnStateChange(*this);
    return;
  }
  // While the source is disabled or has no dataset, every other event is dropped.
  if (!enabled_ || !dataSet_) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) {
        // Only deFieldChange carries a TField pointer in info; the other change events pass
        // nullptr.
        OnDataChange(*this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      }
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    // Skips a link that an earlier link's handler removed. Links added during the loop wait for
    // the next event.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->DataEvent(event, info);
  }
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_) dataSet_->UpdateBufferCount();
}

int TDataSource::MaxBufferCount() const {
  int count = 0;
  // Returns 0 when there are no links.
  for (TDataLink* link : links_) count = std::max(count, link->bufferCount_);
  return count;
}

// ---- TDataLink ------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (dataSource_) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = source;
  if (dataSource_) dataSource_->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  // Counts below 1 are raised to 1, so 0 or -3 becomes 1.
  count = std::max(1, count);
  if (count == bufferCount_) return;
  bufferCount_ = count;
  if (active_) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  // For example, an active record of 7 with firstRecord_ 5 gives window index 2.
  return DataSet()->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int index) {
  if (!active_) return;
  TDataSet* ds = DataSet();
  int abs = index + firstRecord_;
  // Indices outside the dataset's records are ignored. With recordCount_ 0, only absolute index 0
  // is accepted.
  if (abs >= 0 && abs < std::max(1, ds->recordCount_)) ds->activeRecord_ = abs;
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // For example, 12 records, firstRecord_ 10 and a buffer of 5 give 2 valid records.
  return std::clamp(DataSet()->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!active_) return false;
  if (dataSource_) dataSource_->Edit();
  // Reports editing_ as it stands after the Edit request.
  return editing_;
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  // Every change of activity resets the window to the first record.
  firstRecord_ = 0;
  if (active_) UpdateRange();
  ActiveChanged();
}

void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  bool active = dataSource_ && dataSource_->Enabled() && ds && ds->Active();
  SetActive(active);
  // The dsSetKey state also counts as editing.
  bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert ||
                            ds->State() == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  int active = ds->activeRecord_;
  // Moves the window only as far as needed to contain the active record. With a buffer of 5, first
  // 0 and active 7, the window starts at 3.
  if (active < firstRecord_) firstRecord_ = active;
  if (active > firstRecord_ + bufferCount_ - 1) firstRecord_ = active - bufferCount_ + 1;
  // Show a full window when the dataset holds enough records after the first one.
  int maxFirst = std::max(0, ds->recordCount_ - bufferCount_);
  // For example, 6 records with a buffer of 5 give maxFirst 1. A first of 3 with active record 5
  // becomes max(1, 1) = 1.
  if (firstRecord_ > maxFirst) firstRecord_ = std::max(maxFirst, active - bufferCount_ + 1);
  if (firstRecord_ < 0) firstRecord_ = 0;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // updating_ hides record changes raised while this link is writing its own data in
      // UpdateData.
      if (!updating_) RecordChanged(event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deDataSetScroll:
      // info is the scroll distance. Subtracting it keeps the window on the same records, so first
      // 3 scrolled by 2 becomes 1 before UpdateRange clamps it.
      firstRecord_ -= int(info);
      UpdateRange();
      DataSetScrolled(int(info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      updating_ = true;
      try {
        UpdateData();
      } catch (...) {
        // Clears the flag before rethrowing so later record changes are not hidden.
        updating_ = false;
        throw;
      }
      updating_ = false;
      break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---- TMasterDataLink ------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (fieldNames_ == names) return;
  fieldNames_ = names;
  // Reuses ActiveChanged to rebuild the field list and notify the detail.
  ActiveChanged();
}

void TMasterDataLink::Rebuild() {
  fields_.clear();
  if (Active() && !fieldNames_.empty()) fields_ = DataSet()->GetFieldList(fieldNames_);
}

void TMasterDataLink::ActiveChanged() {
  Rebuild();
  // While the detail dataset is closed, neither handler runs.
  if (detail_ && !detail_->Active()) return;
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (!Active() || fields_.empty() || (detail_ && !detail_->Active())) return;
  // Changes made while the master is in the dsSetKey state are ignored.
  if (DataSource()->State() == dsSetKey) return;
  // A change to a field outside the link's fields is ignored. A whole-record change (nullptr)
  // always passes.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace hf
