/*
 * Serves table cells to Qt views through a least-recently-used cache of row blocks. CellText maps
 * a row to its block. BlockOf returns the block from blocks_ or reads it from the table, and
 * evicts the least recently used block once 64 are held. recent_ orders the keys, and each map
 * entry stores its own position in that list. Reload drops the cache and reads the count again
 * inside a model reset.
 */
#include "app/IssueListModel.h"

#include <algorithm>

#include "platform/Cp1252.h"

namespace hf::app {

IssueListModel::IssueListModel(browser::IssueTable& table, std::vector<ListColumn> columns,
                               QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)) {
  // Counts above INT32_MAX are clamped because Qt models address rows with int.
  rows_ = int(std::min<int64_t>(table_.Count(), INT32_MAX));
}

int IssueListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int IssueListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

const IssueListModel::Block& IssueListModel::BlockOf(int block) const {
  auto it = blocks_.find(block);
  if (it != blocks_.end()) {
    // A hit moves the block's key to the front of recent_ in constant time; splice keeps the
    // iterator stored in the map valid.
    recent_.splice(recent_.begin(), recent_, it->second.second);
    return it->second.first;
  }
  if (blocks_.size() >= kMaxBlocks) {
    blocks_.erase(recent_.back());
    recent_.pop_back();
  }
  Block rows;
  const int64_t first = int64_t(block) * kBlockRows;
  if (first < rows_) {
    std::vector<std::string> fields;
    for (const ListColumn& c : columns_) fields.push_back(c.field.toStdString());
    for (const auto& row : table_.ReadRows(first, kBlockRows, fields))
      for (const std::string& value : row)
        rows.push_back(QString::fromStdString(Cp1252ToUtf8(value)));
  }
  recent_.push_front(block);
  auto [pos, inserted] = blocks_.emplace(block, std::make_pair(std::move(rows), recent_.begin()));
  return pos->second.first;
}

QString IssueListModel::CellText(int row, int column) const {
  if (row < 0 || column < 0 || column >= int(columns_.size()) || row >= rowCount()) return {};
  const Block& b = BlockOf(row / kBlockRows);
  // Example with two columns: row 300 lies in block 2 (300 / 128) at local row 44, so column 1 is
  // element 44 * 2 + 1 = 89 of that block.
  const size_t at = size_t(row % kBlockRows) * columns_.size() + size_t(column);
  return at < b.size() ? b[at] : QString();
}

QVariant IssueListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return CellText(index.row(), index.column());
}

QVariant IssueListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= int(columns_.size())) return {};
  return columns_[size_t(section)].heading;
}

void IssueListModel::Reload() {
  beginResetModel();
  blocks_.clear();
  recent_.clear();
  rows_ = int(std::min<int64_t>(table_.Count(), INT32_MAX));
  endResetModel();
}

}  // namespace hf::app
