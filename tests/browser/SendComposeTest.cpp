/*
 * Tests the send-to-a-friend flow. SendToFriend writes the entry as a text file in the program
 * folder, named from the entry title, and hands a MailRequest to a MailSender. It gives the
 * written file to an AttachmentKeeper, which deletes it when the keeper is destroyed. The helpers
 * are tested on their own: the attachment name, word wrap, the mail body, reading attachments from
 * a request, and the xdg-email argument list. The full run uses a generated shell script that logs
 * its arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "browser/SendCompose.h"

namespace hf::browser {
namespace {

namespace stdfs = std::filesystem;

TEST(AttachmentFileNameTest, ExtensionRuleAfterMakingTheTitleSafe) {
  struct Case {
    std::string title, name;
  } cases[] = {
      {"Dungeon Quest", "Dungeon Quest.txt"},
      {"Space Pilots Ep. 3", "Space Pilots Ep.txt"},  // everything from the last dot goes
      {"Space Pilots Ep.3.1", "Space Pilots Ep.3.txt"},
      {"Guide v1.0: Part/2", "Guide v1.txt"},  // ':' and '/' are made safe first
      {"../../etc/passwd", "_._..txt"},        // stays in the folder
      {".profile", "_profile.txt"},
      {"", "_.txt"},
  };
  // FileNameFromTitle runs first, then everything from the last dot is dropped and ".txt" added.
  // "Guide v1.0: Part/2" becomes "Guide v1.0_ Part_2" and then "Guide v1.txt". "../../etc/passwd"
  // becomes "_._.._etc_passwd" and then "_._..txt".
  for (const Case& c : cases) EXPECT_EQ(AttachmentFileName(c.title), c.name) << c.title;
}

TEST(WrapLinesTest, BreaksAtWordBoundariesLikeTheEditor) {
  const std::vector<std::string> in = {"aaa bbb ccc ddd", "short", "0123456789abc", ""};
  const std::vector<std::string> out = {"aaa bbb", "ccc ddd", "short", "0123456789", "abc", ""};
  // At width 10, "aaa bbb ccc ddd" breaks at the last blank that fits. A word longer than the
  // width, like "0123456789abc", is cut hard after 10 characters. An empty line stays as one empty
  // line.
  EXPECT_EQ(WrapLines(in, 10), out);
  // A blank exactly at the column still breaks there; multi-byte characters count once.
  EXPECT_EQ(WrapLines({"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 xx"}, 4),
            (std::vector<std::string>{"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "xx"}));
}

TEST(MailBodyTest, FiveLinesThenTheEntry) {
  // The body is three header lines, two lines of three blanks and one empty line. The entry's
  // lines follow, joined with "\n", with no trailing newline.
  EXPECT_EQ(MailBody("http://site.example", {"line 1", "line 2"}),
            "Hi i found this Cheat\non Hintfolio-DataBase 2007\nhttp://site.example\n   \n   \n\n"
            "line 1\nline 2");
}

TEST(RequestAttachmentsTest, ReadsUntilTheFirstMissingNumber) {
  const MailRequest request{{"attachment0", "a"}, {"attachment1", "b"}, {"attachment3", "d"}};
  // attachment2 is missing, so reading stops there and attachment3 is never taken.
  EXPECT_EQ(RequestAttachments(request), (std::vector<std::string>{"a", "b"}));
}

TEST(XdgEmailSenderTest, ArgumentsKeepValuesAsOptionArguments) {
  const MailRequest request{{"to", "-x@friend.example"},
                            {"subject", "New Cheat; rm -rf ~"},
                            {"body", "b"},
                            {"attachment0", "/p/a.txt"}};
  // Each value is its own argument right after its option, so "-x@..." is not read as an option.
  // No shell is involved, so "; rm -rf ~" stays plain text. The order is --utf8, subject, body,
  // attachments, then --to.
  EXPECT_EQ(XdgEmailSender::Arguments(request),
            (std::vector<std::string>{"--utf8", "--subject", "New Cheat; rm -rf ~", "--body", "b",
                                      "--attach", "/p/a.txt", "--to", "-x@friend.example"}));
  // xdg-email refuses an empty option value, so an empty subject is left out.
  EXPECT_EQ(XdgEmailSender::Arguments({{"to", "a@b.example"}, {"subject", ""}}),
            (std::vector<std::string>{"--utf8", "--to", "a@b.example"}));
}

// A stand-in mail tool: records its arguments one per line and exits with a chosen code.
class FakeMailTool {
 public:
  FakeMailTool(const stdfs::path& dir, int exitCode)
      : script_(dir / "fake-xdg-email"), log_(dir / "args.log") {
    // The script writes each argument on its own line into the log, replacing any earlier log, and
    // exits with exitCode. Mode 0755 makes it executable.
    std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                           << log_.string() << "'\nexit " << exitCode << "\n";
    ::chmod(script_.c_str(), 0755);
  }
  std::string program() const { return script_.string(); }
  // Returns the whole log, or an empty string if the script never ran.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  stdfs::path script_, log_;
};

class SendToFriendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id, and TearDown removes it with everything in it.
    dir_ = stdfs::temp_directory_path() / ("send-" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(SendToFriendTest, HandsOverWithoutAShellAndKeepsTheAttachmentUntilTheEnd) {
  FakeMailTool tool(dir_, 0);
  XdgEmailSender sender(tool.program());
  const std::string folder = (dir_ / "program").string();
  stdfs::create_directories(folder);
  std::string path;
  {
    // The attachment must survive as long as the keeper does; this scope ends the keeper's life.
    AttachmentKeeper keeper(DiskFileSystem());
    const SendEntry entry{"Dungeon Quest: Ep. 2", "Type `id` for $(god mode).\r\nCaf\xC3\xA9"};
    SendResult result =
        SendToFriend(DiskFileSystem(), folder, entry, "friend@mail.example",
                     "New Cheat from Hintfolio", "http://site.example", sender, keeper);
    EXPECT_EQ(result.outcome, SendOutcome::HandedOver);
    path = result.attachmentPath;
    // "Dungeon Quest: Ep. 2" becomes "Dungeon Quest_ Ep. 2" and is then cut at its last dot,
    // giving "Dungeon Quest_ Ep.txt".
    EXPECT_EQ(path, folder + "/Dungeon Quest_ Ep.txt");
    ASSERT_TRUE(stdfs::exists(path));  // still there for the mail client to read
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The file has CRLF line ends, and the two-byte UTF-8 character is stored as a single byte.
    // The footer here uses 34-underscore rules and the "Hintfolio-DataBase 2007" credit.
    EXPECT_EQ(bytes.str(),
              "Type `id` for $(god mode).\r\nCaf\xE9\r\n \r\n" + std::string(34, '_') +
                  "\r\n \r\nTaken from Hintfolio-DataBase 2007\r\nhttp://site.example\r\n" +
                  std::string(34, '_') + "\r\n");
    const std::string log = tool.Log();
    EXPECT_NE(log.find("--attach\n" + path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--to\nfriend@mail.example\n"), std::string::npos) << log;
    // Backticks and $( ) reach the tool unchanged, which shows no shell expanded the body.
    EXPECT_NE(log.find("Type `id` for $(god mode).\n"), std::string::npos)
        << log;  // body, verbatim
  }
  EXPECT_FALSE(stdfs::exists(path));  // the keeper deletes it at the end
}

TEST_F(SendToFriendTest, FailedHandOverDeletesTheFileAtOnce) {
  struct Case {
    std::string program;
  } cases[] = {{FakeMailTool(dir_, 3).program()}, {(dir_ / "no-such-tool").string()}};
  for (const Case& c : cases) {
    XdgEmailSender sender(c.program);
    AttachmentKeeper keeper(DiskFileSystem());
    SendResult result = SendToFriend(DiskFileSystem(), dir_.string(), {"T", "x"}, "a@b.example",
                                     "s", "site", sender, keeper);
    EXPECT_EQ(result.outcome, SendOutcome::HandOverFailed) << c.program;
    EXPECT_FALSE(stdfs::exists(result.attachmentPath));
    EXPECT_TRUE(keeper.kept().empty());
  }
}

TEST_F(SendToFriendTest, EmptyAddressWritesNothing) {
  struct NeverSender : MailSender {
    // Fails the test if SendToFriend reaches the sender at all.
    bool Send(const MailRequest&) override {
      ADD_FAILURE() << "nothing may be sent";
      return false;
    }
  } sender;
  AttachmentKeeper keeper(DiskFileSystem());
  SendResult result =
      SendToFriend(DiskFileSystem(), dir_.string(), {"T", "x"}, "", "s", "site", sender, keeper);
  EXPECT_EQ(result.outcome, SendOutcome::NoAddress);
  // With no address, nothing is written; the folder is still empty.
  EXPECT_TRUE(stdfs::is_empty(dir_));
}

TEST_F(SendToFriendTest, UnwritableFolderRaisesAndSendsNothing) {
  struct NeverSender : MailSender {
    bool Send(const MailRequest&) override {
      ADD_FAILURE() << "nothing may be sent";
      return false;
    }
  } sender;
  MemoryFileSystem mem;
  FaultInjectingFileSystem faulty(mem);
  // The first write through faulty fails, so SendToFriend throws FileError before anything is
  // sent.
  faulty.FailWriteAt(1);
  AttachmentKeeper keeper(faulty);
  EXPECT_THROW(
      SendToFriend(faulty, "/prog", {"T", "x"}, "a@b.example", "s", "site", sender, keeper),
      FileError);
  // "/prog/T.txt" is the name that title "T" would get; no partial file may remain under it.
  EXPECT_FALSE(mem.Exists("/prog/T.txt"));
}

}  // namespace
}  // namespace hf::browser
