// Edition discovery: the probe's rules on value types, missing keys and failing registries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "platform/Registry.h"
#include "update/Editions.h"

namespace hf {
namespace {

// Every case writes its values under this key and probes the 2005 edition, so ProbeEdition must
// read that edition's values from exactly this path for the expected results to hold.
const char kKey[] = "SOFTWARE\\hintfolio\\Base2005";

// Taken together, the cases give the probe's type rules. Zahl alone decides presence and must be a
// four-byte little-endian dword. Cheat, Pfad and Tabelle may be missing, plain strings or
// expandable strings. Any other type on them makes the edition absent, unless the value carries no
// data at all. The folder is Cheat's text, kept unexpanded.
TEST(EditionProbeTest, TypeRulesOfTheFourValues) {
  auto sz = [](const char* s) { return RegistryValue::String(s); };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, RegistryValue>> values;
    bool installed;
    std::string folder;
  } const cases[] = {
      {"all four, strings empty",
       {{"Tabelle", sz("")},
        {"Pfad", sz("")},
        {"Cheat", sz("")},
        {"Zahl", RegistryValue::Dword(0)}},
       true,
       ""},
      {"only Zahl", {{"Zahl", RegistryValue::Dword(7)}}, true, ""},
      {"Cheat as folder",
       {{"Cheat", sz("C:\\Cheats\\")}, {"Zahl", RegistryValue::Dword(1)}},
       true,
       "C:\\Cheats\\"},
      {"Cheat as expandable string",
       {{"Cheat", RegistryValue::String("%ProgramFiles%\\C\\", kRegExpandSz)},
        {"Zahl", RegistryValue::Dword(1)}},
       true,
       "%ProgramFiles%\\C\\"},
      {"Zahl missing", {{"Cheat", sz("C:\\x\\")}}, false, ""},
      {"Zahl as string", {{"Cheat", sz("C:\\x\\")}, {"Zahl", sz("1")}}, false, ""},
      {"Zahl as big-endian dword",
       {{"Zahl", RegistryValue::Bytes(kRegDwordBigEndian, {0, 0, 0, 1})}},
       false,
       ""},
      {"Zahl as dword of two bytes",
       {{"Zahl", RegistryValue::Bytes(kRegDword, {1, 0})}},
       false,
       ""},
      {"Cheat as binary",
       {{"Cheat", RegistryValue::Bytes(kRegBinary, {'C', 0, ':', 0})},
        {"Zahl", RegistryValue::Dword(1)}},
       false,
       ""},
      {"Pfad as dword",
       {{"Pfad", RegistryValue::Dword(1)}, {"Zahl", RegistryValue::Dword(1)}},
       false,
       ""},
      // A value without data reads as empty text whatever its type.
      {"Tabelle as empty binary",
       {{"Tabelle", RegistryValue::Bytes(kRegBinary, {})}, {"Zahl", RegistryValue::Dword(1)}},
       true,
       ""},
  };
  const Edition& edition = EditionOf(EditionId::e2005);
  for (const Case& c : cases) {
    // A fresh tree for each case, so values from one case never leak into the next.
    RegistryTree tree;
    for (const auto& [name, value] : c.values) tree.SetValue(kKey, name, value);
    ProbeResult r = ProbeEdition(tree, edition);
    // The case's label is streamed into both expectations, so a failure names the case that broke.
    EXPECT_EQ(r.installed, c.installed) << c.what;
    EXPECT_EQ(r.folder, c.folder) << c.what;
  }
}

// A registry that fails on reading: the probe absorbs it and the edition is absent.
class FailingRegistry : public Registry {
 public:
  // A key object is returned for every path, so opening always succeeds and the probe is tested on
  // reading a value rather than on a missing key.
  std::unique_ptr<RegistryKey> OpenLocalMachineKey(const std::string&) override {
    struct Key : RegistryKey {
      std::optional<RegistryValue> Value(const std::string&) const override {
        // Every value read throws; ProbeEdition is expected to catch this and report the edition
        // as not installed, not let the error escape.
        throw RegistryError("access denied");
      }
    };
    return std::make_unique<Key>();
  }
};

// Each edition in Editions() is probed twice: against an empty tree, where its key is absent, and
// against FailingRegistry, where every read throws.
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
  // The two keys use different letter case in their parent path, and both editions are expected to
  // be found, so the lookup must not depend on the spelling the set-up chose.
  tree.SetValue("Software\\HintFolio\\BASE20022", "Zahl", RegistryValue::Dword(1));
  tree.SetValue("Software\\HintFolio\\BASE20022", "Cheat", RegistryValue::String("C:\\v2\\"));
  tree.SetValue("SOFTWARE\\hintfolio\\Base2003", "Zahl", RegistryValue::Dword(1));
  // Found names are appended in kMainWindowProbeOrder, each followed by a space. The expected
  // string therefore also fixes their relative order and that no other edition in the order is
  // found.
  std::string found;
  for (EditionId id : kMainWindowProbeOrder) {
    if (ProbeEdition(tree, EditionOf(id)).installed)
      found += std::string(EditionOf(id).cliName) + " ";
  }
  EXPECT_EQ(found, "2002v2 2003 ");
  // The folder is the Cheat value as written.
  EXPECT_EQ(ProbeEdition(tree, EditionOf(EditionId::e2002v2)).folder, "C:\\v2\\");
}

// The system.reg of a fresh 64-bit Wine prefix, editions registered with `wine reg add`
// (tests/data/wine/make-system-reg.sh): 2008 in the 32-bit view, 2003 in the 64-bit view only,
// 2001 with a string where the dword belongs.
TEST(EditionProbeTest, EditionsRegisteredInAWinePrefixAreFound) {
  std::ifstream in(HF_TESTDATA "/wine/system.reg.gz", std::ios::binary);
  const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty read means the data file is missing, so the test stops here instead of failing later
  // in inflate.
  ASSERT_FALSE(packed.empty());
  // A 4 MiB output buffer (4 << 20 = 4,194,304 bytes). Inflate with Z_FINISH must finish in this
  // one call, so the unpacked file has to fit; otherwise the Z_STREAM_END assertion fails.
  std::string text(4 << 20, '\0');
  z_stream z{};
  // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer instead of a zlib one.
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);  // gzip
  // zlib's next_in is not const, so the cast is needed; inflate only reads from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = uInt(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = uInt(text.size());
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes inflate actually produced.
  text.resize(z.total_out);
  inflateEnd(&z);

  auto tree = ParseRegistryFile(text, "system.reg");
  EXPECT_TRUE(tree->Wow64());
  std::string found;
  for (EditionId id : kMainWindowProbeOrder) {
    if (ProbeEdition(*tree, EditionOf(id)).installed)
      found += std::string(EditionOf(id).cliName) + " ";
  }
  // 2001 is missing because of the dword rule from TypeRulesOfTheFourValues, and 2003 is found
  // although it sits only in the 64-bit view.
  EXPECT_EQ(found, "2003 2008 ");
  const ProbeResult e2008 = ProbeEdition(*tree, EditionOf(EditionId::e2008));
  EXPECT_EQ(e2008.folder, "C:\\Hintfolio\\Base2008\\");
  // Pfad is reported as stored, with the variable unexpanded, even though its type is the
  // expandable string the next check confirms.
  EXPECT_EQ(e2008.pfad, "%ProgramFiles%\\Hintfolio\\Base2008\\");
  EXPECT_EQ(e2008.tabelle, "cheat.mti");
  EXPECT_EQ(tree->OpenLocalMachineKey("SOFTWARE\\hintfolio\\Base2008")->Value("Pfad")->type,
            uint32_t(kRegExpandSz));
  EXPECT_EQ(ProbeEdition(*tree, EditionOf(EditionId::e2003)).folder, "C:\\Hintfolio\\Base2003\\");
  // Wine's own keys are read too.
  EXPECT_TRUE(tree->OpenLocalMachineKey("Software\\Microsoft\\Windows NT\\CurrentVersion"));
}

TEST(EditionProbeTest, EditionTableAndProbeOrders) {
  // The few entries whose spelling is easy to get wrong.
  EXPECT_STREQ(EditionOf(EditionId::e2002v1).key, "SOFTWARE\\hintfolio\\Base2002");
  EXPECT_STREQ(EditionOf(EditionId::e2002v2).rowCaption, " Hintfolio-Database 2002 v2.0");
  EXPECT_STREQ(EditionOf(EditionId::e2003).windowTitle, "Hintfolio-DataBase 2003 v1.o");
  EXPECT_EQ(EditionOf(EditionId::e2002v1).windowTitle, nullptr);
  EXPECT_EQ(EditionOf(EditionId::e2008).storage, StorageKind::Container);
  EXPECT_EQ(EditionOf(EditionId::e2002v2).storage, StorageKind::TableFiles);
  // EditionOf must return the very table entry, checked by address, so ids and table entries agree
  // one to one.
  for (const Edition& e : Editions()) EXPECT_EQ(&EditionOf(e.id), &e);
  EXPECT_EQ(kStartDialogProbeOrder.back(), EditionId::e2002v1);
  EXPECT_EQ(kStartDialogProbeOrder[1], EditionId::e2002v2);
}

}  // namespace
}  // namespace hf
