// Message texts of the relational engine's file layer (VTblFileManage: engine files, plain file
// systems and their manager) and of its record cache and write log (VTblEngine). Each text lives
// here once; code adds only the variable parts (paths, names, numbers) where the text says so.
#pragma once

#include <stdexcept>

namespace hf {

// The one error class both units raise. The text starts with the class and operation joined by a
// point, then " - " and the description, except for the open and create failures of files, which
// name the file alone ("Cannot open file \"x.dat\"").
class EVTblStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace vtbl_msg {

// ---- Engine files (VTblFileManage) --------------------------------------------------------------
inline constexpr char kReadBuffer[] = "TAbstractFile.ReadBuffer - Stream read error";
inline constexpr char kWriteBuffer[] = "TAbstractFile.WriteBuffer - Stream write error";
// Followed by the path or name in double quotes.
inline constexpr char kCannotCreateFile[] = "Cannot create file ";
inline constexpr char kCannotOpenFile[] = "Cannot open file ";
inline constexpr char kMemoryOpen[] =
    "TMemoryFile.Open - File cannot be open, only creation is available.";
// Our addition: a size or position that does not fit the signed 32-bit figures of this layer.
inline constexpr char kSizeTooLarge[] =
    "TAbstractFile.GetSize - File is too large for a 32-bit size, file ";
inline constexpr char kSetSize[] = "TAbstractFile.SetSize - Cannot set the size of file ";
inline constexpr char kFlush[] = "TDiskFile.Flush - Cannot flush file ";
// "... File " + quoted path or name + kAlreadyOpenSuffix.
inline constexpr char kDiskAlreadyOpen[] = "TDiskPlainFileSystem.OpenFile - File ";
inline constexpr char kVSFSAlreadyOpen[] = "TVSFSPlainFileSystem.OpenFile - File ";
inline constexpr char kAlreadyOpenSuffix[] = " is already open.";
inline constexpr char kUnsupportedStoreMode[] =
    "TPFSManager.GetPFSHandle - Unsuuported file store mode.";

// ---- Record cache and write log (VTblEngine) ----------------------------------------------------
inline constexpr char kPageRealloc[] = "TRecordsPage.SetMaxRecordCount - Unable to realloc memory.";
inline constexpr char kReadTooMany[] = "TRecordsPage.ReadRecords - Cannot read so many records.";
inline constexpr char kPageOverflow[] = "TRecordsPage.AppendRecord - Page overflow.";
inline constexpr char kPageEmpty[] = "TRecordsPage.DeleteLastRecord - Page is already empty.";
inline constexpr char kCannotFindRecord[] = "TRecordsPage.GetRecordPtr - Cannot find record";
inline constexpr char kCopyStart[] = "TRecordsPage.CopyRecords - StartRecNo is not in this page.";
inline constexpr char kCopyTooMany[] =
    "TRecordsPage.CopyRecords - Copy more records than available.";
inline constexpr char kNoFreePages[] = "TaaRecordsArray.GetPageToUse - There are no free pages.";
inline constexpr char kLockUnloaded[] =
    "TaaRecordsArray.LockRecordPage - Page is already unloaded.";
inline constexpr char kUnlockUnloaded[] =
    "TaaRecordsArray.UnlockRecordPage - Page is already unloaded.";
// "... xx = " + bytes written + ", bc = " + bytes expected.
inline constexpr char kBlobShortWrite[] =
    "TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = ";
inline constexpr char kBlobShortWriteExpected[] = ", bc = ";
inline constexpr char kSortedDeleteEmpty[] = "TaaSortedIntArray.Delete - no elements in array!";
// "... key = " + key + ", itemCount = " + count + "!".
inline constexpr char kSortedDeleteMissing[] =
    "TaaSortedIntArray.Delete - element not found, key = ";
inline constexpr char kSortedDeleteCount[] = ", itemCount = ";
inline constexpr char kSortedDeleteEnd[] = "!";
// Our addition: an index outside a list of the engine.
inline constexpr char kListIndex[] = "TaaIntArray - list index out of bounds: ";

}  // namespace vtbl_msg
}  // namespace hf
