// Sending an entry to a friend without any window code: the attachment file's name and lines, the
// mail body, the mail request, and the whole send step that the send window runs.
//
// The attachment is written into the program's folder. Its name comes from the entry's title, so
// characters that would turn it into a path or an invalid name are replaced first: a title never
// writes outside that folder. Mail clients read the attachment some time after the hand-over
// returns, so the file is kept until the program ends (AttachmentKeeper) rather than deleted at
// once. Many mail clients drop attachments handed over from the command line without an error, so
// the body carries the entry's text as well.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace hf::browser {

// The hidden composing editor is 353 pixels wide and wraps words; in its 8-point font that is
// this many characters a line.
inline constexpr size_t kAttachmentColumns = 60;

// The title made a safe file name (FileNameFromTitle), cut before its last '.' when there is one
// past the first character, then ".txt" appended.
std::string AttachmentFileName(std::string_view title);

// " ", 34 underscores, " ", "Taken from Hintfolio-DataBase 2007", the product site, 34 underscores.
std::vector<std::string> SendFooterLines(std::string_view productSite);

// Breaks every line longer than `columns` at word boundaries, as a word-wrapping editor lays it
// out; a word longer than a whole line is cut at the column.
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, size_t columns);

// The attachment's lines: the entry's text and the send footer, wrapped at kAttachmentColumns.
std::vector<std::string> ComposeAttachmentLines(std::string_view utf8Text,
                                                std::string_view productSite);

// The attachment file's bytes: each line in Windows-1252 followed by CR LF.
std::string AttachmentBytes(const std::vector<std::string>& utf8Lines);

// The five body lines joined by LF, then an empty line and the attachment's lines.
std::string MailBody(std::string_view productSite, const std::vector<std::string>& attachmentLines);

// The mail as a name-value list: "to", "subject", "body", "attachment0", "attachment1", ...
using MailRequest = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> RequestValue(const MailRequest& request, std::string_view name);

// The values of "attachment0", "attachment1", ... up to the first missing number.
std::vector<std::string> RequestAttachments(const MailRequest& request);

// Hands a mail to the user's mail client, which shows it for the user to send. Returns false when
// no mail client could take it.
class MailSender {
 public:
  virtual ~MailSender() = default;
  virtual bool Send(const MailRequest& request) = 0;
};

// The desktop's mail hand-over: `xdg-email` started with an argument list (never a shell). A
// missing tool or a non-zero exit is a failed hand-over.
class XdgEmailSender : public MailSender {
 public:
  explicit XdgEmailSender(std::string program = "xdg-email") : program_(std::move(program)) {}
  bool Send(const MailRequest& request) override;
  // The argument list after the program name.
  static std::vector<std::string> Arguments(const MailRequest& request);

 private:
  std::string program_;
};

// Keeps attachment files until it is destroyed (the end of the program), then deletes them;
// failures to delete are ignored.
class AttachmentKeeper {
 public:
  explicit AttachmentKeeper(FileSystem& fs) : fs_(fs) {}
  ~AttachmentKeeper();
  AttachmentKeeper(const AttachmentKeeper&) = delete;
  AttachmentKeeper& operator=(const AttachmentKeeper&) = delete;
  void Keep(const std::string& path);
  void DeleteAll();
  const std::vector<std::string>& kept() const { return paths_; }

 private:
  FileSystem& fs_;
  std::vector<std::string> paths_;
};

struct SendEntry {
  std::string titleUtf8;
  std::string textUtf8;
};

enum class SendOutcome { NoAddress, HandedOver, HandOverFailed };

struct SendResult {
  SendOutcome outcome = SendOutcome::NoAddress;
  std::string attachmentPath;  // empty when no file was written
};

// The send button's work: with an empty address nothing happens; otherwise the attachment is
// written into `programFolder` (a FileError leaves nothing sent), the mail handed over, and the
// file kept by `keeper` (deleted at once when the hand-over failed).
SendResult SendToFriend(FileSystem& fs, const std::string& programFolder, const SendEntry& entry,
                        const std::string& to, const std::string& subject,
                        std::string_view productSite, MailSender& sender, AttachmentKeeper& keeper);

}  // namespace hf::browser
