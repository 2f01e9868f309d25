// The registry file reader (Wine's system.reg and regedit exports): the input is the file. A
// parsed registry is then probed for every edition, as the edition discovery reads it.
#include <cstdint>
#include <string_view>

#include "platform/Registry.h"
#include "update/Editions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<hf::RegistryTree> tree;
  try {
    tree = hf::ParseRegistryFile(std::string_view(reinterpret_cast<const char*>(data), size),
                                 "fuzz.reg");
  } catch (const hf::RegistryError&) {
    return 0;
  }
  for (const hf::Edition& edition : hf::Editions()) {
    hf::ProbeEdition(*tree, edition);
    if (auto key = tree->OpenLocalMachineKey(edition.key)) {
      for (const char* name : {"", "Tabelle", "Pfad", "Cheat", "Zahl"})
        if (auto value = key->Value(name)) value->Text();
    }
  }
  return 0;
}
