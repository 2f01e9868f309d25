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
