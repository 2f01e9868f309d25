// Messages and exception classes of the flat-file table engine.
//
// Every text the flat-file engine, its indexes, its memo file, its filter expressions and its
// dataset show or raise lives here once. Texts that the engine joins with a value (a record number,
// a field name) are kept as the pieces the joining code puts together; the helpers below build the
// joined texts that more than one caller needs.
//
// Exception classes: every engine error derives from EMTBError (the engine's base class). The
// dataset turns engine errors into the framework's database error where its operations say so.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace hf {

// ----- Table files and record manager
inline constexpr char kSmtFieldsExceedMax[] = "Number of fields in table exceeds maximum";
inline constexpr char kSmtIndexesExceedMax[] = "Number of indexes in table exceeds maximum";
inline constexpr char kSmtMtdIoError[] = "I/O error on mtd file";
inline constexpr char kSmtMtdIoErrorSuffix[] = "%d/%d";  // record number / record count
inline constexpr char kSmtRecordCacheInvalid[] = "Internal error - record cache is invalid";
// Definitions that cannot be read as a table (fields or values outside the record, key fields
// that name no field, a short definition file). The open reports them as code -2.
inline constexpr char kSmtDefinitionInvalid[] = "Table definition is invalid";

// ----- Memo file
inline constexpr char kSmtBlobError[] = "Internal error in blob access";

// ----- Index files
inline constexpr char kSmtIndexCorrupt[] = "Index structure may be corrupted. Suggest rebuild";
inline constexpr char kSmtIdxL2Code[] = "idx L2 code %d";
inline constexpr char kSmtIdxL2Code2[] = "idx L2 code %d %d";
// Index check (minitable-tool check): each line starts with the index's name and key file.
inline constexpr char kSmtIdxCheckWho[] = "index %s (%s): ";
inline constexpr char kSmtIdxCheckNoHeader[] = "key file has no header record";
inline constexpr char kSmtIdxCheckFreeOutside[] =
    "free chain links to node %d outside the key file";
inline constexpr char kSmtIdxCheckFreeLoop[] = "free chain loops at node %d";
inline constexpr char kSmtIdxCheckFreeInUse[] = "free chain lists node %d in use";
inline constexpr char kSmtIdxCheckFreeCount[] = "free node %d has count %d";
inline constexpr char kSmtIdxCheckFreeOrder[] =
    "free chain is not in ascending order (left by an open table)";
inline constexpr char kSmtIdxCheckFreeTotal[] = "free chain has %d nodes, its header says %d";
inline constexpr char kSmtIdxCheckLostNodes[] = "nodes neither in use nor free: %s";
inline constexpr char kSmtIdxCheckMissing[] = "live records missing: %s";
inline constexpr char kSmtIdxCheckNotLive[] = "records that are not live: %s";
inline constexpr char kSmtIdxCheckPrefix[] = "key prefixes that differ from their records: %s";
inline constexpr char kSmtIdxCheckOrder[] = "record %d does not sort after record %d";
inline constexpr char kSmtIdxCheckMoreOrder[] = "%d more records out of order";
inline constexpr char kSmtIdxCheckKeyCount[] = "holds %d keys, the first index %d";
inline constexpr char kSmtIdxCheckAndMore[] = " and %d more";

// ----- Record engine
inline constexpr char kSmtRangeEmpty[] = "Current range is empty";
inline constexpr char kSmtTableOpError[] = "Internal error in table operations";
inline constexpr char kSmtTableCorrupt[] = "Internal error in table - table may be corrupted";
inline constexpr char kSmtArrayConvert[] = "Unable to convert array to field values";
inline constexpr char kSmtFilterOpError[] = "Internal error in filter operations";
inline constexpr char kSmtKeyViolation[] = "Key violation due to duplicate record.";
inline constexpr char kSmtNotValidDataValue[] = " is not a valid data value";
inline constexpr char kSmtInvalidFieldType[] = "Invalid field type for field ";
// Texts of a range end that make a key field null.
inline constexpr const char* kSmtNullTexts[] = {"Nil", "Null", "NIL", "NULL"};

// ----- Filter expressions
inline constexpr char kSmtUnterminatedString[] = "Unterminated string constant";
inline constexpr char kSmtUnterminatedField[] = "Unterminated field name";
inline constexpr char kSmtInvalidFilterChar[] = "Invalid filter expression character: '%s'";
inline constexpr char kSmtExpressionExpected[] = "Expression expected but %s found";
inline constexpr char kSmtParenExpected[] = "')' expected but %s found";
inline constexpr char kSmtNothing[] = "nothing";
inline constexpr char kSmtFilterTerminated[] = "Filter expression incorrectly terminated";
inline constexpr char kSmtFilterEvalError[] = "Error in filter expression evaluation";
inline constexpr char kSmtNotValidFilterType[] = " is not a valid filter type";
inline constexpr char kSmtNotValidBoolean[] = " is not a valid boolean data value.";
inline constexpr char kSmtNullComparison[] =
    "Filter expression error. <> operators not valid for null comparisons";

// ----- Dataset
inline constexpr char kSmtFileNotFound[] = "File not found: ";
inline constexpr char kSmtFolderUnreadable[] = "Folder cannot be read: ";
inline constexpr char kSmtCannotOpenExclusive[] = " cannot be opened for exclusive use.";
inline constexpr char kSmtSuggestRebuild[] = " The table may be corrupted. Suggest rebuild";
inline constexpr char kSmtNotValidIndexName[] = " is not a valid index name";
inline constexpr char kSmtFieldNameMismatch[] =
    "The dataset field name does not match the underlying table field name";
inline constexpr char kSmtPersistentField[] = "Persistant field: %s - Table field %s";
inline constexpr char kSmtNotValidLocateField[] = " is not a valid locate field.";
inline constexpr char kSmtBookmarkUnavailable[] = "The bookmarked record is unavailable or deleted";
inline constexpr char kSmtRecordLocked[] = "That record is already locked";
inline constexpr char kSmtMasterDetailError[] = "Master-detail error.";
inline constexpr char kSmtNotValidIndexField[] = " is not a valid index field for this index";
inline constexpr char kSmtBlobNoAccess[] = "Blob data cannot be accessed";
inline constexpr char kSmtBlobFilterMode[] = "Unable to access blob fields in filter mode";
inline constexpr char kSmtNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kSmtFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char kSmtFieldNotIndexed[] = "Field '%s' is not indexed and cannot be modified";
inline constexpr char kSmtCircularDataLink[] = "Circular datalinks are not allowed";
inline constexpr char kSmtAboutText[] = "V5.2";
// Attribute 0 (required) reports this text when present.
inline constexpr char kSmtTrue[] = "True";

// ----- Table writer (tests, demo and tools make tables; the system itself never does)
inline constexpr char kSmtSchemaNoFields[] = "A table needs at least one field";
inline constexpr char kSmtSchemaNoIndexes[] = "A table needs at least one index";
inline constexpr char kSmtSchemaFieldType[] = "Unknown field type '%s' of field %s";
inline constexpr char kSmtSchemaFieldSize[] = "Field %s: size %s does not fit its type";
inline constexpr char kSmtSchemaDuplicateField[] = "Field name %s occurs twice";
inline constexpr char kSmtSchemaIndexField[] = "Index %s names no field %s";
inline constexpr char kSmtSchemaIndexKeys[] = "Index %s needs 1 to 10 key fields";
inline constexpr char kSmtSchemaRecordSize[] = "Records of more than 65527 bytes do not fit";
inline constexpr char kSmtSchemaBlockSize[] = "The memo block size must lie between 25 and 1048576";
inline constexpr char kSmtSchemaVersion[] = "The table version must lie between 0 and 1000";
inline constexpr char kSmtSchemaNameLength[] = "Name %s is longer than %s characters";

// ----- Table check (minitable-tool check): one line per problem found
inline constexpr char kSmtCheckCannotRead[] = "%s: cannot be read: %s";
inline constexpr char kSmtCheckDataSize[] =
    "data file: %s bytes is not a whole number of %s-byte records";
inline constexpr char kSmtCheckFreeRecordBytes[] = "record %s: free record with stray bytes";
inline constexpr char kSmtCheckFlag[] = "record %s: presence flag of field %s is %s";
inline constexpr char kSmtCheckNullValue[] = "record %s: null field %s has value bytes";
inline constexpr char kSmtCheckFreeCount[] =
    "info record: %s free records counted, the data file has %s";
inline constexpr char kSmtCheckFreeHead[] =
    "info record: first free record is %s, the lowest free record is %s";
inline constexpr char kSmtCheckFreeChain[] =
    "free chain: record %s links to %s, the next free record is %s";
inline constexpr char kSmtCheckOpenState[] =
    "free records: the chain and the info record are not as a close leaves them (the table was "
    "changed and not closed since)";
inline constexpr char kSmtCheckMemoLength[] =
    "memo file: %s bytes is not a whole number of %s-byte blocks";
inline constexpr char kSmtCheckMemoBlockSize[] = "memo file: block size %s";
inline constexpr char kSmtCheckMemoRef[] = "record %s field %s: %s";
inline constexpr char kSmtCheckMemoNullRef[] = "record %s field %s: null memo with reference %s";
inline constexpr char kSmtCheckMemoBlock[] = "memo block %s: %s";
inline constexpr char kSmtCheckMemoFreeChain[] = "memo free chain: %s";
inline constexpr char kSmtCheckMemoUnused[] = "memo block %s is neither free nor in a chain";

// ----- Joined texts
// "I/O error on mtd file" followed by "record/count".
std::string MtdIoErrorText(int recNo, int recCount);
// The dataset's open failure: code -1 gives the first form, every other negative code the second.
std::string OpenFailedText(const std::string& tableName, int code);
// Messages with %s / %d markers are filled in by FormatMsg (dataset/DbCommon.h).

// ----- Exception classes
class EMTBError : public std::runtime_error {
 public:
  explicit EMTBError(const std::string& message) : std::runtime_error(message) {}
};

// Table-level failures of the engine (definition limits, cursor and key operations).
class EMiniTbDBError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// Record input/output and record slot failures.
class EMiniTbRecMgrError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// Every inconsistency of the memo file.
class EBlobError : public EMTBError {
 public:
  EBlobError() : EMTBError(kSmtBlobError) {}
};

// Structural inconsistencies of an index's key file or node directory.
class EMiniTbIdxError : public EMTBError {
 public:
  using EMTBError::EMTBError;
};

// A new or changed record whose primary key (with tie-break) another record already has.
class EDuplicateKeyError : public EMiniTbDBError {
 public:
  EDuplicateKeyError() : EMiniTbDBError(kSmtKeyViolation) {}
};

}  // namespace hf
