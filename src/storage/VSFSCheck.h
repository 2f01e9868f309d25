// Integrity check of an open container: every page is a system page, a directory page, a map page
// or a data page of exactly one live file, or is listed free.
//
// Problems are damage: a checksum that does not match, a page of the wrong type, a map chain that
// breaks, a page used twice or used while marked free, an extent marked wholly free that holds used
// pages, an entry whose directory is gone. Notes are harmless findings, such as pages marked used
// that nothing refers to (space lost by an interrupted operation). Used by vsfs-tool check and tests.
#pragma once

#include <string>
#include <vector>

#include "storage/VSingleFileSystem.h"

namespace hf {

struct TVSFSCheckReport {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

// Reads every page the container uses (stored bytes, not decrypted). Does not change the container.
TVSFSCheckReport CheckContainer(TVSingleFileSystem& container);

// The full path of a directory entry ("\dir\name"), for messages and listings.
std::string EntryPath(const TDIRManager& dir, int32_t item);

}  // namespace hf
