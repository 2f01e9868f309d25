// The container stage's database component and table components over the relational engine:
// what the windows and the command-line program give ContainerEditionStage.
//
// The database component "VaultDatabase1" is named "hintfolio" (the tables find it by that name),
// points at "hintfolio.edb" until a stage sets the edition's container, takes the installed
// databases' password (a setting) and works in the session "Default", not in memory. The table
// components "cheat" (CTable), "walk" (wTable), "konsole" (kTable) and "update" keep the record
// cache on and automatic indexes off; "cheat" alone uses the engine's own filter syntax.
//
// The relational engine's headers stay inside this unit (the flat-file engine's headers declare
// names of their own that clash with them).
#pragma once

#include <memory>
#include <string>

#include "update/ContainerStage.h"

namespace hf {

class TVaultSessionList;

// `engine`: the sessions to work in; nullptr: the program's. Requires: no other database component
// named "hintfolio" lives in the engine's default session while the result does.
std::unique_ptr<VaultTables> MakeVaultTables(const std::string& password,
                                             TVaultSessionList* engine = nullptr);

}  // namespace hf
