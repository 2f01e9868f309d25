// Constants of the single-file container: sizes, page types, result codes and every message text
// the container layers raise or show. Each text lives here once; code adds only the variable parts
// (page numbers, names) where the text says so.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace hf {

// Errors of the container layers: the text starts with the class and operation joined by a point,
// then " - " and the description ("TPageFileManager.ReadPage - pData is nil.").
class EVSFSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace vsfs {

// ---- Sizes of the stored structures -------------------------------------------------------------
inline constexpr int32_t kPartHeaderSize = 280;
inline constexpr int32_t kPartNameSize = 261;
inline constexpr int64_t kMinPartSize = 380;
inline constexpr int32_t kHeaderSize = 256;
inline constexpr int32_t kPageHeaderSize = 32;
inline constexpr int32_t kMinPageSize = 544;
// Our bound on the page size of a container we create or open: far above every mode, low enough that
// a damaged header cannot make us allocate huge page buffers.
inline constexpr int32_t kMaxPageSize = 1 << 20;
inline constexpr int32_t kDirEntrySize = 512;
inline constexpr int32_t kMaxNameLength = 259;  // longer names and path components are cut to this
inline constexpr int32_t kFileNameFieldSize = 260;
inline constexpr int32_t kPasswordRecordBytes = 172;
inline constexpr int32_t kMapCacheLimit = 100;  // files per page-map cache before it is emptied

inline constexpr char kPartSignature[] = "AAMVHFSS";
inline constexpr char kHeaderSignature[] = "AASFSSGN";
inline constexpr uint8_t kVersionBytes[4] = {0x66, 0x66, 0x26, 0x40};  // IEEE single 2.6

// Part sizes by file system (the largest part file a volume of that kind can hold).
inline constexpr int64_t kPartSizeFat32 = 4294967295LL;
inline constexpr int64_t kPartSizeFat32OldOs = 2147483647LL;
inline constexpr int64_t kPartSizeNtfs = 9223372036854775806LL;
inline constexpr int64_t kPartSizeFat16 = 2147483647LL;
inline constexpr int64_t kPartSizeFloppy = 1457664LL;
inline constexpr int64_t kPartSizeDefault = 2147483647LL;
inline constexpr int64_t kPartSizeUnlimited = kPartSizeNtfs;

// ---- Open modes -----------------------------------------------------------------------------------
inline constexpr uint16_t kModeCreate = 0xFFFF;
inline constexpr uint16_t kModeAccessMask = 0x0003;  // 0 read-only, otherwise read-write
inline constexpr uint16_t kModeExclusive = 0x0010;
inline constexpr uint16_t kModeShareDenyWrite = 0x0020;
inline constexpr uint16_t kModeShareDenyNone = 0x0040;

// ---- Page types, encryption and checksum types ------------------------------------------------------
inline constexpr uint8_t kPageDirectory = 1;
inline constexpr uint8_t kPageGAM = 2;
inline constexpr uint8_t kPageSGAM = 3;
inline constexpr uint8_t kPagePFS = 4;
inline constexpr uint8_t kPageFileMap = 5;
inline constexpr uint8_t kPageFileData = 6;

inline constexpr uint8_t kEncryptionNone = 0;
inline constexpr uint8_t kEncryptionPages = 1;
inline constexpr uint8_t kChecksumXor = 0;
inline constexpr uint8_t kChecksumCrc16 = 1;

// ---- File attributes --------------------------------------------------------------------------------
inline constexpr uint32_t kAttrReadOnly = 1;
inline constexpr uint32_t kAttrHidden = 2;
inline constexpr uint32_t kAttrSystem = 4;
inline constexpr uint32_t kAttrVolume = 8;
inline constexpr uint32_t kAttrDirectory = 16;
inline constexpr uint32_t kAttrArchive = 32;

// ---- Result codes -------------------------------------------------------------------------------------
inline constexpr int32_t kErrNone = 0;
inline constexpr int32_t kErrFileNotFound = -1;  // also: a directory, or the password request was cancelled
inline constexpr int32_t kErrInvalidPath = -2;
inline constexpr int32_t kErrPathNotFound = -3;
inline constexpr int32_t kErrInvalidHandle = -6;
inline constexpr int32_t kErrReadPageHeader = -7;
inline constexpr int32_t kErrWritePageHeader = -8;
inline constexpr int32_t kErrReadPageData = -9;
inline constexpr int32_t kErrWritePageData = -10;
inline constexpr int32_t kErrChecksum = -11;
inline constexpr int32_t kErrDecrypt = -12;
inline constexpr int32_t kErrEncrypt = -13;
inline constexpr int32_t kErrCannotReplace = -16;
inline constexpr int32_t kErrNoSpace = -17;

// Process-wide directory threshold: the extent page count of the file mode chosen last.
inline constexpr int32_t kInitialDirThreshold = 8;

}  // namespace vsfs

namespace vsfs_msg {

// Part files
inline constexpr char kPartSizeTooSmall[] = "File part size is too small. Minimal part size is ";
inline constexpr char kUnknownOsVersion[] = "Can't Identify OS version";
inline constexpr char kFileNotFoundPrefix[] = "File '";
inline constexpr char kFileNotFoundSuffix[] = "' not found";
inline constexpr char kCorruptedHeaderPrefix[] = "File ";
inline constexpr char kCorruptedHeaderSuffix[] = " has corrupted header.";
inline constexpr char kHugeAlreadyOpen[] = "TVSFSHugeFile.InternalOpen - File is already open.";
inline constexpr char kHugeNotClosed[] = "TVSFSHugeFile.InternalOpen - File was not closed.";
inline constexpr char kHugeRead[] = "TVSFSHugeFile.Read - Stream read error.";
inline constexpr char kHugeReadBuffer[] = "TVSFSHugeFile.ReadBuffer - Stream read error";
inline constexpr char kHugeWriteBuffer[] = "TVSFSHugeFile.WriteBuffer - Stream write error";
inline constexpr char kHugeSeekNegative[] = "TVSFSHugeFile.Seek - Offset < 0 from file beginning.";
inline constexpr char kHugeNoPartsToDelete[] = "TVSFSHugeFile.DeleteLastPartFile - No parts to delete.";
inline constexpr char kPartReadBuffer[] = "TVSFSAbstractFile.ReadBuffer - Stream read error";
inline constexpr char kPartWriteBuffer[] = "TVSFSAbstractFile.WriteBuffer - Stream write error";
inline constexpr char kMemoryPartOpen[] =
    "TVSFSMemoryFile.Open - File cannot be open, only creation is available.";

// Page file
inline constexpr char kPageSizeTooSmall[] = "TPageFileManager.Create - page size should be >= ";
inline constexpr char kPageSizeTooSmallUnit[] = "bytes .";
inline constexpr char kExtentCountTooSmall[] =
    "TPageFileManager.Create - extent page count should be >= 1 Page.";
// Our addition: page and extent sizes whose allocation maps would not tile (an extent too large for
// one map page, or a page beyond our bound).
inline constexpr char kGeometryUnusable[] =
    "TPageFileManager.Create - page size and extent page count do not give usable allocation maps.";
inline constexpr char kHeaderCorrupted[] =
    "TVSingleFileSystem.LoadHeader - Invalid VSFS file, header is corrupted.";
// Our addition: the header could not be written whole.
inline constexpr char kSaveHeader[] = "TPageFileManager.SaveHeader - can not save header.";
inline constexpr char kReadPageNoData[] = "TPageFileManager.ReadPage - pData is nil.";
inline constexpr char kUnknownEncryption[] = "TPageFileManager.EncodeBuffer - Unknown encryption type";
inline constexpr char kInvalidPassword[] =
    "TVSingleFileSystem.Create - invalid password specified, file name = ";

// Free-space maps
inline constexpr char kNoExtentsAppended[] =
    "TFreeSpaceManager.GetPages - AddExtents does not append any extents.";
inline constexpr char kTooFewPagesAppended[] =
    "TFreeSpaceManager.GetPages - AddExtents appends too small pages.";
inline constexpr char kPfsTooFew[] = "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!";
inline constexpr char kGamTooFew[] = "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!";
inline constexpr char kLoadPfs[] = "TFreeSpaceManager.LoadPFS - can not load page, pageNo = ";
inline constexpr char kLoadGam[] = "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ";
inline constexpr char kLoadSgam[] = "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = ";
inline constexpr char kSavePfs[] = "TFreeSpaceManager.SavePFS - can not save page, pageNo = ";
inline constexpr char kSaveGam[] = "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ";
inline constexpr char kSaveSgam[] = "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ";
inline constexpr char kSavePfsCount[] = "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!";
inline constexpr char kSaveGamCount[] = "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!";

// Directory
inline constexpr char kDirLoad[] = "TDIRManager.Load - can not load page, pageNo = ";
inline constexpr char kDirAddLoadLast[] = "TDIRManager.AddItem - can not load last page, pageNo = ";
inline constexpr char kDirAddSaveLast[] = "TDIRManager.AddItem - can not save last page, pageNo = ";
inline constexpr char kDirAddLoad[] = "TDIRManager.AddItem - can not load  page, pageNo = ";
inline constexpr char kDirAddSave[] = "TDIRManager.AddItem - can not save page, pageNo = ";
inline constexpr char kDirWriteLoad[] = "TDIRManager.WriteItem - can not load  page, pageNo = ";
inline constexpr char kDirWriteSave[] = "TDIRManager.WriteItem - can not save page, pageNo = ";
inline constexpr char kForceDirectories[] = "TDIRManager.ForceDirectories - ForceDirectories error!";
inline constexpr char kDirReadItem[] = "TDIRArray.ReadItem - invalid itemNo = ";
inline constexpr char kDirUpdateItem[] = "TDIRArray.UpdateItem - invalid itemNo = ";
inline constexpr char kDirOldNamePos[] = "TDIRArray.UpdateItem - old name position not found. Position = ";
inline constexpr char kDirOldParentPos[] =
    "TDIRArray.UpdateItem - old parentID position not found. Position = ";
inline constexpr char kDirItemCountPart[] = ", ItemCount = ";
inline constexpr char kDirFileNamePart[] = ", FileName = ";
inline constexpr char kDirParentIdPart[] = ", ParentID = ";
inline constexpr char kDirSetSize[] = "TDIRArray.SetSize - newSize < itemCount error.  newSize = ";
inline constexpr char kDirSetSizeCountPart[] = " itemCount = ";
inline constexpr char kHandleArrayEmpty[] = "TSortedPtrArray.Delete - no elements in array!";
inline constexpr char kHandleNotFound[] = "TSortedPtrArray.Delete - element not found, key = ";
inline constexpr char kHandleNotFoundCount[] = ", itemCount = ";
inline constexpr char kHandleNotFoundEnd[] = "!";
inline constexpr char kSortingError[] = "VSFSEngine - Sorting error in TIntegerArray";

// Page maps
inline constexpr char kAppendPagesCount[] = "TUserFilePageMapManager.AppendPages - PageCount <= 0.";
inline constexpr char kDeleteNoMap[] = "TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.";
inline constexpr char kGetMapsNoFirst[] =
    "TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo";
inline constexpr char kGetMapsRead[] = "TUserFilePageMapManager.GetMaps - Error on reading map page.";
inline constexpr char kGetMapsChain[] = "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.";
inline constexpr char kGetMapsNoUfpm[] = "TUserFilePageMapManager.GetMaps - Cannot find UFPM page map";
inline constexpr char kGetMapsNoUserMap[] =
    "TUserFilePageMapManager.GetMaps - Cannot find user file page map";
inline constexpr char kGetMapsFirstMismatch[] =
    "TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo";

// Files
inline constexpr char kFileReadNoPages[] = "TVSingleFileSystem.FileRead - no pages were found by UFM.";
inline constexpr char kPasswordCaption[] = "Password for ";
inline constexpr char kPasswordPrompt[] = "Enter password: ";

}  // namespace vsfs_msg
}  // namespace hf
