// Composing an entry for saving and printing: the entry's lines followed by the six footer lines,
// and the saved file as plain text or in Rich Text Format. No window code: the main window and the
// command-line program share it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace hf::browser {

// The lines an editor shows for a text: CR LF, LF and a lone CR each end a line; a line break at
// the very end adds no empty line; an empty text has no lines.
std::vector<std::string> SplitLines(std::string_view text);

// " ", 27 underscores, " ", "Taken from Hintfolio", the product site, 27 underscores.
std::vector<std::string> SaveFooterLines(std::string_view productSite);

// The entry's lines followed by the save footer: what is saved and printed.
std::vector<std::string> ComposeExportLines(std::string_view utf8Text,
                                            std::string_view productSite);

// What a saved entry is written as: plain UTF-8 text (one line feed after each line), or Rich
// Text Format, which word processors show with its layout.
enum class SaveFormat { PlainText, RichText };

// The format a file name asks for: Rich Text for ".rtf" (in any letter case), else plain text.
SaveFormat SaveFormatOf(std::string_view path);

// The file the save button writes for an entry: its lines and the save footer in `format`.
std::string ComposeSaveDocument(std::string_view utf8Text, std::string_view productSite,
                                SaveFormat format);

// Writes `bytes` as the whole content of `path`, replacing any file of that name without a
// question. A file that cannot be written raises FileError with the system's reason; a write that
// fails half way leaves no half-written file behind under the name.
void WriteWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes);

// `path` with ".<extension>" appended when its file-name part has no extension of its own.
std::string WithDefaultExtension(const std::string& path, std::string_view extension);

// A file name made from an entry title: every character that would make it a path or a name the
// file systems refuse ('/', '\', ':', '*', '?', '"', '<', '>', '|', control characters) and a
// leading '.' become '_'; an empty title gives "_".
std::string FileNameFromTitle(std::string_view title);

}  // namespace hf::browser
