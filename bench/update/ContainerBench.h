// The container case of the update benchmark: what ContainerBench.cpp and ContainerBenchVault.cpp
// share (the relational engine's headers stay in the latter).
#pragma once

#include <string>
#include <vector>

namespace hf::bench {

struct Row {
  std::string title, text, system, art;
  double date = 0;  // days since 30 December 1899
};

// A new 2008 edition's container at `path` with the three entry tables holding these rows (added
// with the date as ADate) and an empty "update" table, indexed on Titel and Titel;System.
void MakeContainer(const std::string& path, const std::string& password,
                   const std::vector<Row>& cheats, const std::vector<Row>& walks,
                   const std::vector<Row>& console);

}  // namespace hf::bench
