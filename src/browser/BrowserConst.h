// Fixed texts of the issue browser: footers, mail texts, status and error messages.
// Every text the browser shows or writes lives here once; the windows and the CLI use these.
#pragma once

#include <array>
#include <string_view>

namespace hf::browser {

// Footer appended after an entry's text when it is saved or printed. The line holding the product
// site (index kSaveFooterSiteLine) is filled from the settings.
inline constexpr std::string_view kSaveRule = "___________________________";  // 27
inline constexpr std::string_view kSaveTakenFrom = "Taken from Hintfolio";

// Footer of the file attached to a mail to a friend, and the mail body.
inline constexpr std::string_view kSendRule = "__________________________________";  // 34
inline constexpr std::string_view kSendTakenFrom = "Taken from Hintfolio-DataBase 2007";
inline constexpr std::string_view kMailBodyLine1 = "Hi i found this Cheat";
inline constexpr std::string_view kMailBodyLine2 = "on Hintfolio-DataBase 2007";
inline constexpr std::string_view kMailBodyBlank = "   ";
inline constexpr std::string_view kDefaultSubject = "New Cheat from Hintfolio";

// Send window status texts and the failed hand-over message.
inline constexpr std::string_view kNoEmail = " No Email!";
inline constexpr std::string_view kStatusBlank = " ";
inline constexpr std::string_view kSendErrorText = "Error while trying to send email";
inline constexpr std::string_view kSendErrorTitle = "Error";

// Status bar of the main window.
inline constexpr std::string_view kPositionPrefix = "Cheat ";
inline constexpr std::string_view kPositionSeparator = " / ";
inline constexpr std::string_view kSystemPrefix = "System: ";
inline constexpr std::string_view kSystemPcCheat = "System: PC-Cheat";
inline constexpr std::string_view kSystemPcWalk = "System: PC-Walk";

// Submissions by mail.
inline constexpr std::string_view kMailtoScheme = "mailto:";
inline constexpr std::string_view kSubjectQuery = "?subject=";
inline constexpr std::string_view kSubmitLinkSubject = "Submit a link..";
inline constexpr std::array<std::string_view, 7> kSubmissionKinds = {
    "Submit a Cheat",    "Submit a Hint",           "Submit Tips",    "Submit a HexCheat",
    "Submit a Solution", "New Future for DataBase", "Proposol for..."};

// Issue tables, their datasets' key field and the fields the browser reads.
inline constexpr std::string_view kPcCheatTable = "News.mti";
inline constexpr std::string_view kWalkTable = "walks.mti";
inline constexpr std::string_view kConsoleTable = "kons.mti";
inline constexpr std::string_view kSearchField = "TITEL";
inline constexpr std::string_view kTitleField = "Titel";
inline constexpr std::string_view kTextField = "Text";
inline constexpr std::string_view kSystemField = "System";

}  // namespace hf::browser
