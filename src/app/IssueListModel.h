// The grid's view of an issue table: one row per entry in the table's order, the columns a page
// lists. Rows are read from the table only when the grid shows them, in blocks kept in a small
// cache, so that an issue of a hundred thousand entries scrolls without reading it whole.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <list>
#include <unordered_map>
#include <vector>

#include "browser/IssueTable.h"

namespace hf::app {

struct ListColumn {
  QString field;    // field of the table
  QString heading;  // column title
  int width;        // pixels
};

class IssueListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  IssueListModel(browser::IssueTable& table, std::vector<ListColumn> columns,
                 QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<ListColumn>& columns() const { return columns_; }
  // The text of a cell as the grid shows it (UTF-8 from the table's Windows-1252).
  QString CellText(int row, int column) const;
  // Forgets every cached row and the row count, and tells the views the table changed (after
  // deletes and reopens).
  void Reload();

 private:
  static constexpr int kBlockRows = 128;
  static constexpr size_t kMaxBlocks = 64;
  using Block = std::vector<QString>;  // kBlockRows rows x column count, row-major
  const Block& BlockOf(int block) const;

  browser::IssueTable& table_;
  std::vector<ListColumn> columns_;
  int rows_ = 0;  // the table's count, asked once per reload: views ask for it very often
  mutable std::unordered_map<int, std::pair<Block, std::list<int>::iterator>> blocks_;
  mutable std::list<int> recent_;  // most recently used block first
};

}  // namespace hf::app
