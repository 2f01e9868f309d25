// Helpers of the table manager tests: plain file systems over memory (a memory store, a container
// and a directory behind a fault-injecting file system), and the few record steps the record
// operations will own (appending a record through the cache and the write log).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset/Stream.h"
#include "platform/FileSystem.h"
#include "storage/VTblFileManage.h"
#include "vaulttable/VTblDataManager.h"
#include "vaulttable/VTblRecord.h"

namespace hf::vtbl_test {

// The text of what `action` raises, or "(nothing raised)".
inline std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

enum class StoreKind { Memory, Container, Faulty };

inline const char* StoreName(StoreKind kind) {
  switch (kind) {
    case StoreKind::Memory:
      return "memory";
    case StoreKind::Container:
      return "container";
    case StoreKind::Faulty:
      return "fault-injecting directory";
  }
  return "?";
}

// One plain file system of the asked kind over memory.
struct Store {
  MemoryFileSystem disk;
  FaultInjectingFileSystem faulty{disk};
  TPFSManager manager{disk};
  std::unique_ptr<TAbstractPlainFileSystem> own;
  TAbstractPlainFileSystem* pfs = nullptr;

  explicit Store(StoreKind kind) {
    disk.MakeDirectory("/db");
    switch (kind) {
      case StoreKind::Memory:
        own = std::make_unique<TMemoryPlainFileSystem>("MEMORY");
        pfs = own.get();
        break;
      case StoreKind::Container: {
        EXPECT_TRUE(manager.CreateDatabase("/db/t.edb", "", dfmNormal, false));
        bool readOnly = false;
        pfs = manager.GetPFSHandle("/db/t.edb", "", dfmNormal, false, readOnly, kStoreVSFS);
        break;
      }
      case StoreKind::Faulty:
        own = std::make_unique<TDiskPlainFileSystem>(faulty, "/db");
        pfs = own.get();
        break;
    }
  }

  // The bytes of a table file, read through the plain file system.
  std::vector<uint8_t> Bytes(const std::string& name) {
    TAbstractFile* f = pfs->OpenFile(name, false, true, false);
    std::vector<uint8_t> out(size_t(f->GetSize()));
    f->Seek(0, 0);
    if (!out.empty()) f->ReadBuffer(out.data(), int32_t(out.size()));
    pfs->CloseFile(f);
    return out;
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    TAbstractFile* f = pfs->OpenFile(name, true, false, false);
    if (!bytes.empty()) f->WriteBuffer(bytes.data(), int32_t(bytes.size()));
    pfs->CloseFile(f);
  }
};

// Appends a record holding `values` (field number, value) as the record operations will: a new
// record id, the stored form into the write log, the plain form into the cache, one more record
// (and its blob headers), the indexes kept up to date, a raised change stamp.
inline void AppendRecord(TVaultDataManager& m,
                         const std::vector<std::pair<int, VTblValue>>& values) {
  const VTblRecordLayout& layout = m.Layout();
  std::vector<uint8_t> record(size_t(layout.RecordSize()));
  InitRecord(record, layout, uint32_t(m.Header().lastRecordId));
  for (const auto& [field, value] : values) WriteField(record, layout, field, value);
  ++m.Header().lastRecordId;
  std::vector<uint8_t> stored = record;
  if (m.Encrypted()) EncryptRecordData(stored, layout, m.Password());
  const int32_t number = m.RecordCount();
  m.WriteLog()->AddRecord(number, stored.data(), int32_t(stored.size()));
  m.Cache()->Append(record.data());
  ++m.Header().RecordCount;
  m.Indexes().RecordAppended(record, -1);
  if (layout.HasBlobFields()) m.AddBLOBRecord();
  m.IncChangeStamp();
}

inline std::span<const uint8_t> RecordAt(TVaultDataManager& m, int32_t n) {
  return {m.Cache()->RecordAddress(n), size_t(m.Layout().RecordSize())};
}

inline std::vector<uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

inline void WriteBlob(TVaultDataManager& m, int field, int32_t record,
                      const std::vector<uint8_t>& bytes) {
  TMemoryStream stream(std::string(bytes.begin(), bytes.end()));
  m.WriteBLOBValue(&stream, field, record);
}

inline std::vector<uint8_t> ReadBlob(TVaultDataManager& m, int field, int32_t record) {
  TMemoryStream stream;
  m.ReadBLOBValue(&stream, field, record);
  return stream.Bytes();
}

// Collects what the table shows through the message handler while it lives.
struct Messages {
  std::vector<std::string> shown;
  Messages() {
    TVaultDataManager::SetMessageHandler([this](const std::string& t) { shown.push_back(t); });
  }
  ~Messages() { TVaultDataManager::SetMessageHandler(nullptr); }
};

}  // namespace hf::vtbl_test
