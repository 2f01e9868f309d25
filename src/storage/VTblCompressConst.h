// Message texts of the blob compression unit (VTblCompress). Each text lives here once.
#pragma once

namespace hf {

// Raised when the compressor is called without an input buffer.
inline constexpr const char* kCompressNilInput = "aaCompressBuffer - inBuf = nil";
// The text of every ECompressionError and EDecompressionError the compression code raises itself.
inline constexpr const char* kCompressionLibraryError = "error";

}  // namespace hf
