// Edition discovery: the probe's rules on value types, missing keys and failing registries.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "update/Editions.h"

namespace hf {
namespace {

const char kKey[] = "SOFTWARE\\hintfolio\\Base2005";

TEST(EditionProbeTest, TypeRulesOfTheFourValues) {
  auto sz = [](const char* s) { return RegistryValue::String(s); };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, RegistryValue>> values;
    bool installed;
    std::string folder;
  } const cases[] = {
      {"all four, strings empty",
       {{"Tabelle", sz("")}, {"Pfad", sz("")}, {"Cheat", sz("")}, {"Zahl", RegistryValue::Dword(0)}},
       true, ""},
      {"only Zahl", {{"Zahl", RegistryValue::Dword(7)}}, true, ""},
      {"Cheat as folder",
       {{"Cheat", sz("C:\\Cheats\\")}, {"Zahl", RegistryValue::Dword(1)}}, true, "C:\\Cheats\\"},
      {"Cheat as expandable string",
       {{"Cheat", RegistryValue::String("%ProgramFiles%\\C\\", kRegExpandSz)},
        {"Zahl", RegistryValue::Dword(1)}},
       true, "%ProgramFiles%\\C\\"},
      {"Zahl missing", {{"Cheat", sz("C:\\x\\")}}, false, ""},
      {"Zahl as string", {{"Cheat", sz("C:\\x\\")}, {"Zahl", sz("1")}}, false, ""},
      {"Zahl as big-endian dword",
       {{"Zahl", RegistryValue::Bytes(kRegDwordBigEndian, {0, 0, 0, 1})}}, false, ""},
      {"Zahl as dword of two bytes", {{"Zahl", RegistryValue::Bytes(kRegDword, {1, 0})}}, false, ""},
      {"Cheat as binary",
       {{"Cheat", RegistryValue::Bytes(kRegBinary, {'C', 0, ':', 0})}, {"Zahl", RegistryValue::Dword(1)}},
       false, ""},
      {"Pfad as dword", {{"Pfad", RegistryValue::Dword(1)}, {"Zahl", RegistryValue::Dword(1)}}, false, ""},
      // A value without data reads as empty text whatever its type.
      {"Tabelle as empty binary",
       {{"Tabelle", RegistryValue::Bytes(kRegBinary, {})}, {"Zahl", RegistryValue::Dword(1)}}, true, ""},
  };
  const Edition& edition = EditionOf(EditionId::e2005);
  for (const Case& c : cases) {
    RegistryTree tree;
    for (const auto& [name, value] : c.values) tree.SetValue(kKey, name, value);
    ProbeResult r = ProbeEdition(tree, edition);
    EXPECT_EQ(r.installed, c.installed) << c.what;
    EXPECT_EQ(r.folder, c.folder) << c.what;
  }
}

// A registry that fails on reading: the probe absorbs it and the edition is absent.
class FailingRegistry : public Registry {
 public:
  std::unique_ptr<RegistryKey> OpenLocalMachineKey(const std::string&) override {
    struct Key : RegistryKey {
      std::optional<RegistryValue> Value(const std::string&) const override {
        throw RegistryError("access denied");
      }
    };
    return std::make_unique<Key>();
  }
};

TEST(EditionProbeTest, MissingKeysAndFailingRegistriesMeanAbsent) {
  RegistryTree empty;
  FailingRegistry failing;
  for (const Edition& e : Editions()) {
    EXPECT_FALSE(ProbeEdition(empty, e).installed) << e.cliName;
    EXPECT_FALSE(ProbeEdition(failing, e).installed) << e.cliName;
  }
  // Probing leaves no key behind.
  EXPECT_EQ(empty.KeyCount(), 0u);
}

TEST(EditionProbeTest, EachEditionReadsItsOwnKey) {
  // Keys written by the set-ups, in the letter case they choose; the 2002 v2.0 key is "Base20022".
  RegistryTree tree;
  tree.SetValue("Software\\HintFolio\\BASE20022", "Zahl", RegistryValue::Dword(1));
  tree.SetValue("Software\\HintFolio\\BASE20022", "Cheat", RegistryValue::String("C:\\v2\\"));
  tree.SetValue("SOFTWARE\\hintfolio\\Base2003", "Zahl", RegistryValue::Dword(1));
  std::string found;
  for (EditionId id : kMainWindowProbeOrder) {
    if (ProbeEdition(tree, EditionOf(id)).installed) found += std::string(EditionOf(id).cliName) + " ";
  }
  EXPECT_EQ(found, "2002v2 2003 ");
  EXPECT_EQ(ProbeEdition(tree, EditionOf(EditionId::e2002v2)).folder, "C:\\v2\\");
}

TEST(EditionProbeTest, EditionTableAndProbeOrders) {
  // The few entries whose spelling is easy to get wrong.
  EXPECT_STREQ(EditionOf(EditionId::e2002v1).key, "SOFTWARE\\hintfolio\\Base2002");
  EXPECT_STREQ(EditionOf(EditionId::e2002v2).rowCaption, " Hintfolio-Database 2002 v2.0");
  EXPECT_STREQ(EditionOf(EditionId::e2003).windowTitle, "Hintfolio-DataBase 2003 v1.o");
  EXPECT_EQ(EditionOf(EditionId::e2002v1).windowTitle, nullptr);
  EXPECT_EQ(EditionOf(EditionId::e2008).storage, StorageKind::Container);
  EXPECT_EQ(EditionOf(EditionId::e2002v2).storage, StorageKind::TableFiles);
  for (const Edition& e : Editions()) EXPECT_EQ(&EditionOf(e.id), &e);
  EXPECT_EQ(kStartDialogProbeOrder.back(), EditionId::e2002v1);
  EXPECT_EQ(kStartDialogProbeOrder[1], EditionId::e2002v2);
}

}  // namespace
}  // namespace hf
