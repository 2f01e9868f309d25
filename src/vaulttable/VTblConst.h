// Message texts and fixed figures of the relational table engine.
//
// Every text the engine raises lives here once. Plain errors carry their text whole (the class and
// operation in front, as "Error in TVaultDataManager.CreateTable - Unsupported DB type!"); errors
// with a native code (EVTblException, VTblExcept.h) take their template from the message table
// below, looked up through the code table.
#pragma once

#include <cstdint>

namespace hf::vtbl {

// The table format version this engine writes.
inline constexpr double kCurrentTableVersion = 4.5;

// ----- Field definitions and record layout
inline constexpr char kUnsupportedDbType[] =
    "Error in TVaultDataManager.CreateTable - Unsupported DB type!";
inline constexpr char kIllegalStringSize[] =
    "Error in TVaultDataManager.CreateTable - illegal string size !";
inline constexpr char kIllegalWideStringSize[] =
    "Error in TVaultDataManager.CreateTable - illegal wide string size !";
inline constexpr char kIllegalBytesSize[] =
    "Error in TVaultDataManager.CreateTable - illegal ftBytes size !";
// Field headers read from a table file that cannot describe a record: an unknown type code, a size
// that does not fit the type, more fields than the null flags of an old table can mark, or a record
// too large to address. The table is not opened.
inline constexpr char kInvalidFieldHeader[] =
    "Error in TVaultDataManager.OpenTable - invalid field header ";

// ----- Record encryption
inline constexpr char kCrcErrorDecoding[] =
    "Error in TVaultDataManager.ChangeBufferEncryption - crc error, decoding";

// ----- Table files (TVaultDataManager)
// The table format version texts show as "internalCurrentVersion".
inline constexpr char kDetectTemporaryMany[] =
    "TVaultDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!";
inline constexpr char kDetectMixedMemory[] =
    "TVaultDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory "
    "modes.";
inline constexpr char kNilDatabaseManager[] = "aaGetDataManager - nil pointer to DatabaseManager.";
// Followed by the count.
inline constexpr char kDetectNoDatasets[] =
    "TVaultDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = ";
// kFieldNotFound + "\"name\"" + kFieldNotFoundEnd.
inline constexpr char kFieldNotFound[] = "Error in TVaultDataManager.InternalGetFieldNo - field ";
inline constexpr char kFieldNotFoundEnd[] = " not found!";
// Names given at table creation: kFieldNameLength + 253 + kFieldNameShorten + "\"name\"".
inline constexpr int32_t kMaxCreateNameLength = 253;
inline constexpr char kFieldNameLength[] = "Field name must have <= ";
inline constexpr char kFieldNameShorten[] = " chars. Please shorten field name ";
inline constexpr char kIndexNameLength[] = "Index name must have <= ";
inline constexpr char kIndexNameShorten[] = " chars. Please shorten index name ";
inline constexpr char kIndexNameBlank[] =
    "Index name cannot be not blank. Please set non-blank index name.";
// kInvalidFieldName + "\"name\"" + kInvalidNameHint.
inline constexpr char kInvalidFieldName[] = "Invalid field name ";
inline constexpr char kInvalidIndexName[] = "Invalid index name ";
inline constexpr char kInvalidNameHint[] =
    ". Make sure that the name doen't contain a period (.),"
    "bracket ([]) leading or trailing space, or non-printable "
    "character such as a carriage return";
inline constexpr char kFieldNameEmpty[] = "TVaultDataManager.CreateTable - field name is empty.";
// Our addition: an encrypted table without a password could never be opened again.
inline constexpr char kCreateNoPassword[] =
    "TVaultDataManager.CreateTable - an encrypted table needs a password.";
// Our addition: a table is created only while it is not open.
inline constexpr char kCreateOpenTable[] = "TVaultDataManager.CreateTable - table is opened.";
// kCannotOpenTableFile + "\"T.dat\"" + kOpenCreated + 0|1 + kOpenReadOnly + 0|1.
inline constexpr char kCannotOpenTableFile[] = "TVaultDataManager.OpenFiles - can not open file ";
inline constexpr char kOpenCreated[] = ", bCreated = ";
inline constexpr char kOpenReadOnly[] = ", ReadOnly = ";
// Followed by the version.
inline constexpr char kInvalidVersionLow[] = "Error opening table - invalid version = ";
// kInvalidVersionHigh + T + ".dat" + kVersionIs + version + kInternalVersionIs + 4.50 +
// kVersionEnd.
inline constexpr char kInvalidVersionHigh[] =
    "Error in TVaultDataManager.OpenTable - Invalid db engine version in file ";
inline constexpr char kVersionIs[] = " (version = ";
inline constexpr char kInternalVersionIs[] = ", internalCurrentVersion = ";
inline constexpr char kVersionEnd[] = ") !";
inline constexpr char kFieldHeaderMissing[] =
    "Error in TVaultDataManager.OpenTable - pFieldHeader 0 pointer!";
// Our addition: a header whose field count, record count or sizes cannot describe the file.
inline constexpr char kInvalidTableHeader[] =
    "Error in TVaultDataManager.OpenTable - invalid table header, file ";
inline constexpr char kConvertReadOnly[] =
    "Error in TVaultDataManager.ConvertToCurrentTable - table is in ReadOnly mode!";
// Followed by the version with two decimals, then kConvertContact.
inline constexpr char kConvertUnsupported[] =
    "Error in TVaultDataManager.ConvertToCurrentTable - this table format is not supported, "
    "version = ";
inline constexpr char kConvertContact[] =
    "\nPlease write to support@hintfolio.example by e-mail to have the table converted.";
inline constexpr char kConnectInMemory[] =
    "TVaultDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.";
inline constexpr char kConnectTemporary[] =
    "TVaultDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.";
// Followed by the table name in double quotes.
inline constexpr char kConnectPassword[] =
    "TVaultDataManager.ConnectDataset - Inavlid password for table ";
inline constexpr char kCloseCountMismatch[] =
    "TVaultDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount";
inline constexpr char kCloseCannotFlush[] =
    "TVaultDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
    "application.";
// kDeleteTableFile + file name + kDeleteTableFileEnd.
inline constexpr char kDeleteTableFile[] = "Error in TVaultDataManager.DeleteTable - ";
inline constexpr char kDeleteTableFileEnd[] = " file cannot be deleted.";
inline constexpr char kRenameTableFile[] = "Error in TVaultDataManager.RenameTable - ";
inline constexpr char kRenameOverwriteEnd[] = " file cannot be overwritten";
inline constexpr char kRenameFileEnd[] = " file cannot be renamed.";

// ----- Indexes (VTblIndexes)
inline constexpr char kAddIndexNameEmpty[] =
    "Error in TVaultDataManager.InternalAddIndex - name is empty.";
// Followed by 253, whatever the limit (255, or 20 in tables of the old layout).
inline constexpr char kAddIndexNameLength[] =
    "Error in TVaultDataManager.InternalAddIndex - name length > .";
inline constexpr int32_t kAddIndexNameLengthShown = 253;
inline constexpr char kAddIndexNoFields[] =
    "Error in TVaultDataManager.InternalAddIndex - empty field name list";
inline constexpr char kAddIndexNoOrders[] =
    "Error in TVaultDataManager.InternalAddIndex - empty sort orders list";
// kAddIndexExists + "\"name\"" + kAddIndexExistsEnd.
inline constexpr char kAddIndexExists[] = "Error in TVaultDataManager.InternalAddIndex - index ";
inline constexpr char kAddIndexExistsEnd[] = " already exists!";
inline constexpr char kAddIndexFieldType[] =
    "Error in TVaultDataManager.InternalAddIndex - unsupported field type!";
inline constexpr char kDeleteIndexNotOpen[] =
    "Error in TVaultDataManager.DeleteIndex - table is not opened.";
inline constexpr char kDeleteIndexNameEmpty[] =
    "Error in TVaultDataManager.DeleteIndex - name is empty.";
// kDeleteIndexUnknown + "\"name\"" + kDeleteIndexUnknownEnd.
inline constexpr char kDeleteIndexUnknown[] = "Error in TVaultDataManager.DeleteIndex - index ";
inline constexpr char kDeleteIndexUnknownEnd[] = " doesn't exist!";
inline constexpr char kDeleteLastIndex[] = "TVaultDataManager.DeleteIndex - last index deleted!";
inline constexpr char kSortingError[] = "TVaultDataManager.BuildIndex - Sorting error";
// Each followed by the record number.
inline constexpr char kDeleteRecordNoEntry[] =
    "TVaultDataManager.aaDeleteRecord - invalid record Number, recPos = ";
inline constexpr char kDeleteRecordNoLastEntry[] =
    "TVaultDataManager.aaDeleteRecord - invalid record Number, last = ";
// Our addition: an index named by a position outside the table's list. Followed by the position.
inline constexpr char kIndexOutOfRange[] = "TVaultDataManager - no index at position ";
// Names of the default and temporary indexes.
inline constexpr char kDefaultIndexPrefix[] = "@";
inline constexpr char kDefaultCaseIndexPrefix[] = "@@";
inline constexpr char kTemporaryIndexPrefix[] = "$_IDX_";

// ----- Blob files
// Followed by the table name.
inline constexpr char kBlobHeadersCorrupt[] =
    "Table is corrupted - blob headers cannot be decompressed. TableName = ";
// Our wording: blob information of formats 1.249 to below 2.199. Followed by the table name.
inline constexpr char kBlobFormatUnsupported[] =
    "Table format is not supported - blob headers of this version must be converted first. "
    "TableName = ";
// Our addition: a value, the blob data file or the blob information beyond the 2 GB the engine's
// files can address.
inline constexpr char kBlobFilesFull[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - the blob files cannot grow beyond 2 GB.";
inline constexpr char kBlobMapMismatch[] =
    "TVaultDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount";
// Each followed by the field number.
inline constexpr char kReadBlobNoField[] =
    "Error in TVaultDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .";
inline constexpr char kWriteBlobNoField[] =
    "Error in TVaultDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .";
inline constexpr char kDeleteBlobNoField[] =
    "Error in TVaultDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .";
// Our addition: a record number without blob headers. Followed by the number.
inline constexpr char kBlobRecordRange[] =
    "Error in TVaultDataManager.aaBLOBHeader - invalid record number = ";
inline constexpr char kReadBlobNoStream[] =
    "Error in TVaultDataManager.aaReadBLOBValue - stream is not opened.";
inline constexpr char kWriteBlobNoStream[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - stream is not opened.";
// kBlobCompressError + mode + kBlobTSize + plain size + kBlobHSize + result size.
inline constexpr char kBlobCompressError[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - aaCompress compressing error! mode = ";
inline constexpr char kBlobTSize[] = ", tSize = ";
inline constexpr char kBlobHSize[] = ", hSize = ";
inline constexpr char kBlobK[] = ", k = ";
// Our wording for an exception inside the compressor: followed by the mode and ".".
inline constexpr char kBlobCompressException[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - compressing error, mode=";
inline constexpr char kWriteBlobNoPassword[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - no password specified.";
// Our wording for a cipher failure while writing.
inline constexpr char kWriteBlobEncoding[] =
    "Error in TVaultDataManager.aaWriteBLOBValue - encoding error.";
inline constexpr char kReadBlobNoPassword[] =
    "Error in TVaultDataManager.aaReadBLOBValue - no password specified.";
inline constexpr char kReadBlobDecoding[] =
    "Error in TVaultDataManager.aaReadBLOBValue - decoding error.";
inline constexpr char kReadBlobTooOld[] =
    "Error in TVaultDataManager.aaReadBLOBValue - table version too old. Try to open it by "
    "VaultTable version 2.20";
// kReadBlobDecompressFail + mode + kBlobK + result size + kBlobTSize + plain + kBlobHSize + stored.
inline constexpr char kReadBlobDecompressFail[] =
    "Error in TVaultDataManager.aaReadBLOBValue - aaDecompress decompressing error! mode = ";
inline constexpr char kReadBlobDecompressSize[] =
    "Error in TVaultDataManager.aaReadBLOBValue - decompressing error! mode = ";
// Followed by the mode and ".".
inline constexpr char kReadBlobDecompressException[] =
    "Error in TVaultDataManager.aaReadBLOBValue - decompressing error, mode=";
inline constexpr char kReadBlobCrc[] = "Error in TVaultDataManager.aaReadBLOBValue - crc error";
// Our addition: runs that lie outside the blob data file. Followed by the field number.
inline constexpr char kReadBlobRuns[] =
    "Error in TVaultDataManager.aaReadBLOBValue - block runs outside the blob data file, field ";

// ----- Record operations (TVaultDataSet, TVaultBlobStream)
inline constexpr char kPostReadOnly[] = "Error in TVaultDataSet.InternalPost - table is read only.";
inline constexpr char kPostNotOpen[] = "Error in TVaultDataSet.InternalPost - table is not open.";
inline constexpr char kPostInvalidState[] = "Error in TVaultDataSet.InternalPost - invalid state.";
inline constexpr char kPostNoBuffer[] =
    "Error in TVaultDataSet.InternalPost - 0 pointer to buffer.";
inline constexpr char kAddRecordNoBuffer[] =
    "Error in TVaultDataSet.InternalAddRecord - 0 pointer to Buffer.";
inline constexpr char kAddRecordReadOnly[] =
    "Error in TVaultDataSet.InternalAddRecord - table is read only.";
inline constexpr char kDeleteReadOnly[] =
    "Error in TVaultDataSet.InternalDelete - table is read only.";
inline constexpr char kDeleteNotOpen[] =
    "Error in TVaultDataSet.InternalDelete - table is not open.";
inline constexpr char kDeleteNoRecords[] =
    "Error in TVaultDataSet.InternalDelete - no records in table.";
// A key violation: kPostKeyViolation (or kAddRecordKeyViolation), line break, kKeyViolationTable,
// the table name in double quotes, ".", line break, kKeyViolationIndex, the index name in double
// quotes, ".".
inline constexpr char kPostKeyViolation[] = "TVaultDataSet.InternalPost - key violation.";
inline constexpr char kAddRecordKeyViolation[] = "TVaultDataSet.InternalAddRecord - key violation.";
inline constexpr char kKeyViolationTable[] = "Table name = ";
inline constexpr char kKeyViolationIndex[] = "Unique index name = ";
inline constexpr char kBlobStreamDatasetReadOnly[] =
    "Error in TVaultDataset.CreateBlobStream - Dataset is read only!";
inline constexpr char kBlobStreamReadOnly[] =
    "Error in TVaultBlobStream.Write - blob stream is read only!";
inline constexpr char kRecordEncodingError[] =
    "Error in TVaultDataManager.ChangeBufferEncryption - encoding error.";
inline constexpr char kRecordDecodingError[] =
    "Error in TVaultDataManager.ChangeBufferEncryption - decoding error.";
inline constexpr char kRecordCrcEncoding[] =
    "Error in TVaultDataManager.CountBufferCrc - crc calc error, encoding";

// ----- The dataset (TVaultDataset, TVaultTable)
// Opening: kOpenTable + "\"T\"" + one of the endings; a bad password and other failures whole.
inline constexpr char kOpenTable[] = "TVaultDataset.OpenTable - table ";
inline constexpr char kOpenNoTableEnd[] = " does not exist.";
inline constexpr char kOpenFilesMissingEnd[] =
    " does not exist or some files of table are missed or locked.";
inline constexpr char kOpenBlobHeadersEnd[] = " has a corrupted blob headers.";
inline constexpr char kOpenInvalidPassword[] = "TVaultDataset.OpenTable - invalid password.";
inline constexpr char kOpenError[] = "TVaultDataset.OpenTable - error.";
// kOpenInvalidIndex + name + "'".
inline constexpr char kOpenInvalidIndex[] = "TVaultDataSet.InternalOpen - Invalid index name '";
// kIndexForFields + "\"names\"" + kIndexForFieldsEnd.
inline constexpr char kIndexForFields[] = "Index for fields ";
inline constexpr char kIndexForFieldsEnd[] = " does not exist.";
// kOpenIndexNotFound + "\"name\"" + kOpenIndexNotFoundEnd.
inline constexpr char kOpenIndexNotFound[] = "Error in TVaultDataSet.OpenIndex - index ";
inline constexpr char kOpenIndexNotFoundEnd[] = " not found!";
inline constexpr char kGetRecordNoTable[] =
    "Error in TVaultDataSet.GetRecord - no table was opened.";
inline constexpr char kGetRecordCountNoTable[] =
    "Error in TVaultDataSet.GetRecordCount - no table was opened.";
inline constexpr char kGetRecNoNoTable[] = "Error in TVaultDataSet.GetRecNo - no table was opened.";
inline constexpr char kSetRecNoNoTable[] = "Error in TVaultDataSet.SetRecNo - no table was opened.";
inline constexpr char kAllocRecordBuffer[] =
    "Error in TVaultDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.";
// Followed by the variant's type number.
inline constexpr char kUnsupportedVariant[] =
    "TVaultDataset.PrepareAndLocate - Unsupported variant type ";
inline constexpr char kInvalidDataSource[] = "TVaultDataSet.SetDataSource - Invalid DataSource";
inline constexpr char kCreateTableOpen[] =
    "TVaultDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.";
// Each busy text followed by the table name.
inline constexpr char kCreateTableBusy[] =
    "TVaultDataSet.InternalCreateTable - Table is busy, table ";
inline constexpr char kCreateBlobBlockSize[] =
    "TVaultDataSet.InternalCreateTable - BlobBlockSize must be > 0";
inline constexpr char kDeleteTableOpen[] =
    "Error in TVaultDataset.InternalDeleteTable - table is opened.";
inline constexpr char kDeleteTableBusy[] =
    "TVaultDataSet.InternalDeleteTable - Table is busy, table ";
inline constexpr char kRenameTableOpen[] =
    "Error in TVaultDataset.InternalRenameTable - table is opened.";
inline constexpr char kRenameTableBusy[] =
    "TVaultDataSet.InternalRenameTable - Table is busy, table ";
// Our addition: a table operation that needs an open dataset.
inline constexpr char kDatasetNotOpen[] = "TVaultDataSet - table is not opened.";

// ----- Filter expressions (TSearchParser)
inline constexpr char kFilterBlank[] = "TSearchParser.Parse - Expression is blank.";
// kFilterEndExpected + "\"rest\"" + kFilterFound.
inline constexpr char kFilterEndExpected[] = "End of line expected, but ";
inline constexpr char kFilterFound[] = " found";
inline constexpr char kFilterFound2[] = "  found";
// kFilterBracket + "\")\"" + kFilterExpectedBut + "\"rest\"" + kFilterFound.
inline constexpr char kFilterBracket[] = "Closing bracket ";
inline constexpr char kFilterExpectedBut[] = " expected, but ";
// kFilterSquareBracket + "\"]\"" + kFilterNotFoundIn + "\"rest\"".
inline constexpr char kFilterSquareBracket[] = "Closing square bracket ";
inline constexpr char kFilterNotFoundIn[] = " expected, but not found in ";
inline constexpr char kFilterInvalidField[] = "Invalid field name ";
// kFilterOperatorExpected + "\"rest\"" + kFilterFound2.
inline constexpr char kFilterOperatorExpected[] = "Operator expected, but ";
// kFilterNumberExpected + "\"rest\"" + kFilterFound.
inline constexpr char kFilterNumberExpected[] = "Number expected, but ";
// Followed by the text from the opening quote.
inline constexpr char kFilterUnterminated[] = "Unterminated string ";
// kFilterUnexpected + "\"rest\"" + kFilterFound2.
inline constexpr char kFilterUnexpected[] = "Unexpected meet of ";
inline constexpr char kFilterLikeNotString[] =
    "Error in TVaultDataSet.PrepareValueBuffer - 'like / not like' operation call with not string "
    "field!";

// ----- Sessions, databases and the database manager
inline constexpr char kDefaultSessionName[] = "Default";
// The database name of the memory store (letter case ignored).
inline constexpr char kMemoryDatabaseName[] = "MEMORY";
// kDirectoryMissing + "\"path\"" + kDirectoryMissingEnd.
inline constexpr char kDirectoryMissing[] = "TVaultDatabase.Open - Directory ";
inline constexpr char kDirectoryMissingEnd[] = " doesn't exist.";
inline constexpr char kInvalidDatabasePassword[] =
    "TVaultDatabase.Open - Invalid password or corrupted database file.";
inline constexpr char kInMemoryMismatch[] =
    "TVaultDatabaseManager.ConnectDatabase - database is already open with other in-memory mode "
    "value.";
inline constexpr char kDatabaseFileNameBlank[] = "DatabaseFileName property is blank.";
inline constexpr char kCreateDatabaseConnected[] = "CreateDatabase error. Database is connected.";
inline constexpr char kCreateDatasetsConnected[] =
    "TVaultDatabaseManager.CreateDatabase - Some datasets are connected.";
// kCannotCreateDatabase + "\"file\"" [+ kCreateAsDirectory + "\"dir\"" + kCreateDirectoryEnd].
inline constexpr char kCannotCreateDatabase[] =
    "TVaultDatabaseManager.CreateDatabase - Cannot create database file ";
inline constexpr char kCreateAsDirectory[] = " as the directory ";
inline constexpr char kCreateDirectoryEnd[] = " does not exist";

// ----- Native errors (EVTblException)
inline constexpr char kNativeErrorSuffix[] = " - Native error: ";
inline constexpr char kComponentPrefix[] = "%s: %s";  // component name, text

// The message table: index 0 is the text of every code the code table does not hold.
inline constexpr const char* kMessages[] = {
    /* 0 */ "Unknown error",
    /* 1 */ "Table is not opened, table name = '%s'.",
    /* 2 */ "Record buffer is nil. Table name = '%s'.",
    /* 3 */ "Invalid field number. Table name = '%s', FieldNo = %d",
    /* 4 */ "Invalid field. Table name = '%s', FieldNo = %d",
    /* 5 */ "Field header is nil. Table name = '%s', i = %d",
    /* 6 */ "Field not found. Table name = '%s', Field name = '%s'",
    /* 7 */ "Invalid type cast.",
    /* 8 */ "Invalid type - compare is not supported.",
    /* 9 */ "Distinct index not created. FTableName = '%s', FDistinctFields = '%s'.",
    /* 10 */ "Filter expression should be Boolean. Filter type = %d",
    /* 11 */ "Not a float data type",
    /* 12 */ "Not a small integer data type",
    /* 13 */ "Not a large integer data type",
    /* 14 */ "Not a word data type",
    /* 15 */ "Cannot add index. Field '%s' not found",
    /* 16 */ "Invalid session name '%s'",
    /* 17 */ "Cannot perform this operation on an active session",
    /* 18 */ "Cannot modify SessionName while AutoSessionName is enabled",
    /* 19 */ "Duplicate session name '%s'",
    /* 20 */ "Session name missing",
    /* 21 */ "VaultTable Engine is not initialized",
    /* 22 */
    "Cannot enable AutoSessionName property with more than one session on a form or data-module",
    /* 23 */
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled",
    /* 24 */ "Cannot perform this operation on an open database",
    /* 25 */ "Database name missing",
    /* 26 */ "Database handle owned by a different session",
    /* 27 */ "Dataset not in edit or insert mode",
    /* 28 */ "Field '%s' is not indexed and cannot be modified",
    /* 29 */ "Internal engine error. Cannot create visible records list",
    /* 30 */ "Not numeric argument in numeric operator '%s'",
    /* 31 */ "Not Integer data type",
    /* 32 */ "Not Boolean data type",
    /* 33 */ "Not DateTime data type",
};

struct NativeErrorEntry {
  int32_t code;
  int32_t messageIndex;
};

// The code table, searched from its first entry. Codes that only the SQL processor raises are not
// held, so they read "Unknown error"; 1094 has no message and is left out for the same reason.
inline constexpr NativeErrorEntry kNativeErrors[] = {
    {0, 0},     {7, 1},     {8, 2},     {9, 3},     {10, 4},    {12, 5},    {13, 6},    {25, 7},
    {28, 8},    {32, 9},    {54, 10},   {60, 11},   {61, 12},   {62, 13},   {63, 14},   {1067, 15},
    {1071, 10}, {1072, 16}, {1073, 17}, {1074, 18}, {1075, 19}, {1076, 20}, {1077, 21}, {1078, 22},
    {1079, 23}, {1080, 24}, {1081, 25}, {1084, 26}, {1085, 27}, {1086, 28}, {1089, 29}, {2089, 30},
    {2091, 30}, {2107, 31}, {2113, 32}, {2140, 33},
};

// Native codes the engine raises by name.
inline constexpr int32_t kErrInvalidTypeCast = 25;
inline constexpr int32_t kErrCompareNotSupported = 28;
inline constexpr int32_t kErrIndexFieldNotFound = 1067;
inline constexpr int32_t kErrInvalidSessionName = 1072;
inline constexpr int32_t kErrSessionActive = 1073;
inline constexpr int32_t kErrAutoSessionName = 1074;
inline constexpr int32_t kErrDuplicateSessionName = 1075;
inline constexpr int32_t kErrSessionNameMissing = 1076;
inline constexpr int32_t kErrEngineNotInitialized = 1077;
inline constexpr int32_t kErrAutoSessionNameMany = 1078;
inline constexpr int32_t kErrAutoSessionNameAdd = 1079;
inline constexpr int32_t kErrDatabaseOpen = 1080;
inline constexpr int32_t kErrDatabaseNameMissing = 1081;
inline constexpr int32_t kErrDatabaseOtherSession = 1084;
inline constexpr int32_t kErrNotEditing = 1085;
inline constexpr int32_t kErrFieldNotIndexed = 1086;
inline constexpr int32_t kErrVisibleRecordsList = 1089;

}  // namespace hf::vtbl
