// Message texts of the dataset framework, each kept once. Engines that report the same situation
// (a field written outside the edit states, a read-only field) use these constants too.
#pragma once

namespace hf::dbconsts {

// Every "%s" here is filled by FormatMsg in argument order. This one takes the name asked for: by
// FieldByName, or the field's own name when it has no dataset.
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kCircularDataLink = "Circular datalinks are not allowed";
// Four arguments, in order: the refused value, the field's display name, the lower bound and the
// upper bound. The integer and float setters pass them in this order.
inline constexpr const char* kFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// The first argument is the rejected text and the second the field's display name, the order
// TField::ValueError uses for this and the two messages below.
inline constexpr const char* kInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* kInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* kInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
// Takes only the rejected text; the field is not named.
inline constexpr const char* kInvalidDateTimeValue = "'%s' is not a valid date and time";
// The field's display name first, then the name of the type that was asked for.
inline constexpr const char* kFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldDataSetActive = "Cannot add or remove fields of an open dataset";
inline constexpr const char* kBufferNotSet = "Record buffer is not available";
inline constexpr const char* kInvalidVariantConversion = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* kInvalidVarArrayIndex = "Variant array index out of bounds";
inline constexpr const char* kDataSourceChange = "DataSource cannot be changed";
// Raised by TFields::operator[] for an index outside 0 to Count() - 1.
inline constexpr const char* kFieldIndexError = "Field index out of range";
inline constexpr const char* kOperationAborted = "Operation aborted";
inline constexpr const char* kBlobNotSupported = "Blob fields are not supported by this dataset";

}  // namespace hf::dbconsts
