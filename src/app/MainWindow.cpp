/*
 * Builds and drives the main window: a drawn header, a navigation strip, a stack of seven pages
 * and a three-panel status bar. Each issue page is tied to one IssuePageParts record holding its
 * table, list model, grid and text views, and every handler works on that record. A page's table
 * and grid follow each other: grid row changes set the table's current entry, and FollowCurrent
 * moves the grid to it and shows its text. An event filter on the header and the grids adjusts
 * positions and widths on resize and reports status or deletes on keys. onAbout, onCredits and
 * onUpdate are optional hooks.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppConst.h"
#include "app/AppSeams.h"
#include "app/BrowserPictures.h"
#include "app/IssueListModel.h"
#include "app/sendcheat.h"
#include "browser/BrowserConst.h"
#include "browser/IssueStatus.h"
#include "browser/TextExport.h"
#include "platform/Cp1252.h"
#include "platform/FileSystem.h"

namespace hf::app {

using browser::IssuePage;

// Everything one issue page needs, held behind a unique_ptr in pages_ so that the lambdas
// capturing its address stay valid while the window lives.
struct TForm1::IssuePageParts {
  IssuePage kind;
  std::unique_ptr<browser::IssueTable> table;
  // Pc, Walk or Console, which prefixes the object names of the page, its reset, button strip,
  // save, print, send and credits controls.
  QString name;  // object-name stem of the page
  QLineEdit* search = nullptr;
  QToolButton* reset = nullptr;
  QTableView* grid = nullptr;
  IssueListModel* model = nullptr;
  QTextEdit* view = nullptr;        // DBRichEdit1, 2, 5
  QTextEdit* composer = nullptr;    // hidden DBRichEdit4, 3, 6
  int selectedColumn = 0;           // grid column last clicked
  std::vector<int> columnWidths{};  // the columns' widths at the window's first size
  bool following = false;           // the grid is being moved to the table's current entry
};

namespace {

// Converts UTF-8 constants and settings text; the size is passed explicitly, so string views that
// are not null-terminated are read correctly.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Table field bytes are Windows-1252 and pass through here before they are shown.
QString FromTable(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// The save dialog's choices: the plain text of the entry and footer, or the same in Rich Text.
constexpr std::string_view kSaveFilters = "Textfiles (txt) (*.txt);;Rich Text (*.rtf)";
// Printed entries are set in this size.
constexpr int kPrintPointSize = 10;

// Set on a search box while no title begins with its text.
constexpr const char* kNoMatchProperty = "noMatch";

// The fixed-pitch face used for entry texts; if Courier New is absent, the Monospace hint lets Qt
// choose another fixed font.
QFont ViewFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(8);
  return font;
}

// The first size of the main window, also its smallest.
constexpr QSize kFirstSize(797, 565);

// Flat buttons that show where the keyboard focus is.
const QString kFlatButtonStyle = QStringLiteral(
    "QPushButton:flat { border: 1px solid transparent; padding: 2px 6px; }"
    "QPushButton:flat:hover { border: 1px solid palette(mid); background: palette(light); }"
    "QPushButton:flat:pressed { background: palette(midlight); }"
    "QPushButton:flat:focus { border: 1px dotted palette(highlight); }");

// The common flat button; autoDefault is off, so Enter in the dialog does not press the button
// that has focus.
QPushButton* Button(const QString& caption, const QString& hint, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setToolTip(hint);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setAutoDefault(false);
  return b;
}

// A read-only multi-line text of fixed lines. Lines longer than the box wrap on screen, so no
// text is ever cut off; the text itself keeps its lines.
QPlainTextEdit* Memo(const QStringList& lines, QWidget* parent, bool scrollable = false) {
  auto* m = new QPlainTextEdit(parent);
  m->setReadOnly(true);
  m->setPlainText(lines.join(QLatin1Char('\n')));
  m->setFrameShape(QFrame::NoFrame);
  QFont font = m->font();
  font.setPointSize(8);
  m->setFont(font);
  m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Fixed memos hide the vertical bar as well; only a scrollable memo, such as the news
  // description, can scroll.
  if (!scrollable) m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette pal = m->palette();
  // The Base colour becomes the window colour, so the memo reads as part of its group rather than
  // as an input box.
  pal.setColor(QPalette::Base, pal.color(QPalette::Window));
  m->setPalette(pal);
  return m;
}

// Captions from the settings show '&' as it is written, not as a shortcut mark.
QString Caption(const std::string& text) {
  // Example: a setting name "Tips & Tricks" becomes "Tips && Tricks", which a button shows with a
  // single '&'.
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A fixed-size label holding a drawn picture; label and pixmap have the same size, so layouts
// never stretch the picture.
QLabel* PictureLabel(Picture kind, int w, int h, QWidget* parent, const QString& caption = {}) {
  auto* l = new QLabel(parent);
  l->setPixmap(DrawPicture(kind, w, h, caption));
  l->setFixedSize(w, h);
  return l;
}

QGroupBox* Group(const QString& title, QWidget* parent) {
  auto* g = new QGroupBox(title, parent);
  return g;
}

}  // namespace

TForm1::TForm1(IssueTables tables, browser::LinkSettings links, std::string programFolder,
               QWidget* parent)
    : QDialog(parent),
      links_(std::move(links)),
      programFolder_(std::move(programFolder)),
      attachments_(DiskFileSystem()) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral(" Hintfolio 10.2008"));
  // No close button in the title bar (the exit button is the way out), but the window can be
  // resized and maximised; it opens at 797 x 565, which is also its smallest size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinMaxButtonsHint);
  // One size serves as both minimum and starting size, and eventFilter measures the header's
  // growth against its width.
  setMinimumSize(kFirstSize);
  resize(kFirstSize);
  // pages_ is filled before any page is built, because BuildIssuePage wires each page to its parts
  // record.
  pages_[0] = std::make_unique<IssuePageParts>(
      IssuePageParts{IssuePage::PcCheats, std::move(tables.pcCheats), QStringLiteral("Pc")});
  pages_[1] = std::make_unique<IssuePageParts>(IssuePageParts{
      IssuePage::Walkthroughs, std::move(tables.walkthroughs), QStringLiteral("Walk")});
  pages_[2] = std::make_unique<IssuePageParts>(
      IssuePageParts{IssuePage::Console, std::move(tables.console), QStringLiteral("Console")});

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(BuildHeader());
  root->addWidget(BuildNavigation());

  // Stack indices: 0 to 2 are the issue pages in pages_ order, then 3 update, 4 info, 5 news and 6
  // links; ShowPage and CurrentIssuePage rely on this order.
  pageControl_ = new QStackedWidget(this);
  pageControl_->setObjectName(QStringLiteral("PageControl1"));
  for (auto& parts : pages_) pageControl_->addWidget(BuildIssuePage(*parts));
  pageControl_->addWidget(BuildUpdatePage());
  pageControl_->addWidget(BuildInfoPage());
  pageControl_->addWidget(BuildNewsPage());
  pageControl_->addWidget(BuildLinksPage());
  root->addWidget(pageControl_, 1);

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setSizeGripEnabled(false);
  // The panels are 100, 140 and 300 pixels wide at least; a longer system name widens its panel
  // instead of being cut, and the value panel takes the rest of a wider window.
  const int widths[3] = {100, 140, 300};
  // Panel 0 shows the position, panel 1 the system and panel 2 the value of the clicked cell, as
  // UpdateStatus fills them.
  for (int i = 0; i < 3; ++i) {
    statusPanels_[size_t(i)] = new QLabel(status);
    statusPanels_[size_t(i)]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    statusPanels_[size_t(i)]->setMinimumWidth(widths[i]);
    statusPanels_[size_t(i)]->setFrameShape(QFrame::Panel);
    statusPanels_[size_t(i)]->setFrameShadow(QFrame::Sunken);
    status->addWidget(statusPanels_[size_t(i)], i == 2 ? 1 : 0);
  }
  root->addWidget(status);

  // This runs after every page exists, so each grid has its model and selection model; each grid
  // then starts on its table's current entry with that entry's text shown.
  for (auto& parts : pages_) FollowCurrent(*parts);
  AddShortcuts();
  // ShowPage also clears the status bar, which therefore starts empty.
  ShowPage(kPcPage);
}

// Each shortcut is an action added to the dialog with window context, so it fires wherever focus
// is inside the window; the object names let the actions be found by name.
void TForm1::AddShortcuts() {
  auto add = [this](const QKeySequence& keys, const QString& name, auto run) {
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, run);
    addAction(action);
  };
  // Save, print and the search box act on the issue page shown; elsewhere they do nothing.
  add(QKeySequence(Qt::CTRL | Qt::Key_S), QStringLiteral("SaveShortcut"), [this] {
    if (IssuePageParts* parts = CurrentIssuePage()) Save(*parts);
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_P), QStringLiteral("PrintShortcut"), [this] {
    if (IssuePageParts* parts = CurrentIssuePage()) Print(*parts);
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_F), QStringLiteral("FindShortcut"), [this] {
    if (IssuePageParts* parts = CurrentIssuePage()) {
      // ShortcutFocusReason together with selectAll lets the next keystrokes replace the previous
      // search text at once.
      parts->search->setFocus(Qt::ShortcutFocusReason);
      parts->search->selectAll();
    }
  });
  // Ctrl+Q accepts the dialog, the same as the Exit button.
  add(QKeySequence(Qt::CTRL | Qt::Key_Q), QStringLiteral("QuitShortcut"), [this] { accept(); });
  add(QKeySequence(Qt::Key_F1), QStringLiteral("AboutShortcut"), [this] {
    // F1 and the Credits buttons call optional hooks; an empty std::function makes them do
    // nothing.
    if (onAbout) onAbout(this);
  });
}

// Returns the parts of the issue page on view, or nullptr on the other four pages; this relies on
// the issue pages being indices 0 to 2 of both the stack and pages_.
TForm1::IssuePageParts* TForm1::CurrentIssuePage() {
  const int page = CurrentPage();
  return page >= kPcPage && page <= kConsolePage ? pages_[size_t(page)].get() : nullptr;
}

TForm1::~TForm1() = default;

// The header uses absolute positions instead of a layout; only Label16 moves later, through
// eventFilter.
QWidget* TForm1::BuildHeader() {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("Header"));
  header->setFixedHeight(65);
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, QColor(16, 36, 72));
  pal.setColor(QPalette::WindowText, QColor(235, 240, 250));
  header->setPalette(pal);

  auto* logo = PictureLabel(Picture::Logo, 190, 55, header);
  logo->move(6, 5);

  // Year labels over a rule.
  static const char* const kYears[] = {"97", "98", "99", "00", "01", "02",
                                       "03", "04", "05", "06", "07", "08"};
  // Twelve labels 22 pixels wide at a 24-pixel pitch from x = 210; the rule below them is 24 * 12
  // - 2 = 286 pixels wide and ends at the last label's right edge, 210 + 11 * 24 + 22 = 496.
  int x = 210;
  for (const char* year : kYears) {
    auto* l = new QLabel(QString::fromLatin1(year), header);
    l->setObjectName(QStringLiteral("Year%1").arg(QString::fromLatin1(year)));
    l->setGeometry(x, 8, 22, 14);
    l->setAlignment(Qt::AlignCenter);
    x += 24;
  }
  auto* rule = new QFrame(header);
  rule->setObjectName(QStringLiteral("HeaderRule"));
  rule->setAutoFillBackground(true);
  QPalette rulePal = rule->palette();
  rulePal.setColor(QPalette::Window, QColor(235, 240, 250));
  rule->setPalette(rulePal);
  rule->setGeometry(210, 24, 24 * 12 - 2, 2);

  auto* site = new QLabel(Q(links_.productSite), header);
  site->setObjectName(QStringLiteral("SiteLabel"));
  site->setGeometry(210, 32, 300, 18);

  auto* label16 = new QLabel(QStringLiteral("Hintfolio 10/2008"), header);
  label16->setObjectName(QStringLiteral("Label16"));
  QFont f = label16->font();
  f.setPointSize(14);
  f.setBold(true);
  label16->setFont(f);
  label16->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Label16 spans x = 540 to 785, leaving 12 pixels to the right edge of a 797-pixel header.
  label16->setGeometry(540, 12, 245, 40);
  // The label keeps its distance from the right edge when the window is widened.
  header_ = header;
  label16_ = label16;
  // header_ and label16_ are stored first because eventFilter reads them on every resize event of
  // the header.
  header->installEventFilter(this);
  return header;
}

// Eight buttons named NavButton0 to NavButton7 in kNav order; the '&' in each caption marks its
// Alt key, and the Exit entry's -1 connects to accept instead of a page.
QWidget* TForm1::BuildNavigation() {
  auto* strip = new QFrame(this);
  strip->setObjectName(QStringLiteral("Navigation"));
  strip->setFrameShape(QFrame::StyledPanel);
  // Only the strip carries a style sheet: one on the whole window slows its start by half.
  strip->setStyleSheet(QStringLiteral("QFrame#Navigation { background: palette(button); }") +
                       kFlatButtonStyle);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  struct Nav {
    const char* caption;
    const char* hint;
    int page;  // -1: exit
  } const kNav[] = {{"-[ &PC Cheats ]-", "PC-Cheats", kPcPage},
                    {"-[ PC &Walk ]-", "PC Walkthroughs", kWalkPage},
                    {"-[ &Console ]-", "Console Cheats", kConsolePage},
                    {"-[ &Update ]-", "Update your DataBase", kUpdatePage},
                    {"-[ &Info ]-", "Info", kInfoPage},
                    {"-[ &News ]-", "News", kNewsPage},
                    {"-[ &Links ]-", "Links", kLinksPage},
                    {"-[ E&xit ]-", "Exit", -1}};
  int n = 0;
  for (const Nav& nav : kNav) {
    auto* b = Button(QString::fromLatin1(nav.caption), QString::fromLatin1(nav.hint), strip);
    b->setObjectName(QStringLiteral("NavButton%1").arg(n++));
    row->addWidget(b);
    // The page number is captured by value because kNav is local to this function and no longer
    // exists when a button is clicked later.
    const int page = nav.page;
    if (page < 0)
      connect(b, &QPushButton::clicked, this, &QDialog::accept);
    else
      connect(b, &QPushButton::clicked, this, [this, page] { ShowPage(page); });
  }
  return strip;
}

// Builds one issue page and wires each of its controls to `parts`; the object names (Edit1,
// DBGrid1 and so on) depend on the page kind.
QWidget* TForm1::BuildIssuePage(IssuePageParts& parts) {
  auto* page = new QWidget(this);
  page->setObjectName(parts.name + QStringLiteral("Page"));
  const bool isPc = parts.kind == IssuePage::PcCheats;
  const bool isWalk = parts.kind == IssuePage::Walkthroughs;
  const bool isConsole = parts.kind == IssuePage::Console;

  const QString editName = isPc     ? QStringLiteral("Edit1")
                           : isWalk ? QStringLiteral("Edit2")
                                    : QStringLiteral("Edit4");
  const QString gridName = isPc     ? QStringLiteral("DBGrid1")
                           : isWalk ? QStringLiteral("DBGrid2")
                                    : QStringLiteral("DBGrid3");
  const QString viewName = isPc     ? QStringLiteral("DBRichEdit1")
                           : isWalk ? QStringLiteral("DBRichEdit2")
                                    : QStringLiteral("DBRichEdit5");
  const QString composerName = isPc     ? QStringLiteral("DBRichEdit4")
                               : isWalk ? QStringLiteral("DBRichEdit3")
                                        : QStringLiteral("DBRichEdit6");

  std::vector<ListColumn> columns;
  // The PC and walkthrough lists show only the title, and the console list adds the system column;
  // the widths are the list's widths at the first window size.
  if (isPc) columns = {{QStringLiteral("Titel"), QStringLiteral("PC Cheat Title"), 242}};
  if (isWalk) columns = {{QStringLiteral("Titel"), QStringLiteral("PC WalkthroughsTitle"), 243}};
  if (isConsole)
    columns = {{QStringLiteral("Titel"), QStringLiteral("Console Title"), 171},
               {QStringLiteral("System"), QStringLiteral("System"), 96}};

  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);

  // Left: reset button and search box above the list.
  auto* left = new QVBoxLayout;
  auto* searchRow = new QHBoxLayout;
  parts.reset = new QToolButton(page);
  parts.reset->setObjectName(parts.name + QStringLiteral("Reset"));
  parts.reset->setAutoRaise(true);
  parts.reset->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  parts.reset->setCursor(Qt::PointingHandCursor);
  parts.search = new QLineEdit(page);
  parts.search->setObjectName(editName);
  searchRow->addWidget(parts.reset);
  searchRow->addWidget(parts.search, 1);
  left->addLayout(searchRow);

  // The model keeps a reference to *parts.table and reads rows through it as the grid scrolls.
  parts.model = new IssueListModel(*parts.table, columns, this);
  parts.grid = new QTableView(page);
  parts.grid->setObjectName(gridName);
  parts.grid->setModel(parts.model);
  // Whole-row single selection and no editing: the grid only picks entries, and its current row is
  // what OnGridRowChanged receives.
  parts.grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  parts.grid->setSelectionMode(QAbstractItemView::SingleSelection);
  parts.grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  parts.grid->setShowGrid(true);
  parts.grid->setWordWrap(false);
  parts.grid->verticalHeader()->hide();
  // Uniform rows: the view never measures rows it does not show.
  parts.grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  parts.grid->verticalHeader()->setDefaultSectionSize(parts.grid->fontMetrics().height() + 4);
  parts.grid->horizontalHeader()->setHighlightSections(false);
  parts.grid->viewport()->setCursor(Qt::PointingHandCursor);
  int listWidth = 0;
  // listWidth sums the column widths, for example 171 + 96 = 267 pixels on the console page; the
  // minimum width below adds the scroll bar's hint width and 4 more.
  for (size_t c = 0; c < columns.size(); ++c) {
    parts.grid->setColumnWidth(int(c), columns[c].width);
    listWidth += columns[c].width;
  }
  // The selection stays visible without focus.
  QPalette pal = parts.grid->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  parts.grid->setPalette(pal);
  // At the first size the list is as wide as its columns; a wider window gives the list a third
  // of the extra width, which goes to the title column (see eventFilter).
  parts.grid->setMinimumWidth(listWidth + parts.grid->verticalScrollBar()->sizeHint().width() + 4);
  // columnWidths keeps the starting widths, so eventFilter adds the extra width to the first width
  // on each resize instead of growing the column again and again.
  parts.columnWidths.clear();
  for (const ListColumn& c : columns) parts.columnWidths.push_back(c.width);
  // The grid's resize and key events go to eventFilter, which finds the page again through
  // PartsOfGrid.
  parts.grid->installEventFilter(this);
  left->addWidget(parts.grid, 1);
  layout->addLayout(left, 1);

  // Right: the button strip above the text view.
  auto* right = new QVBoxLayout;
  auto* stripWidget = new QWidget(page);
  stripWidget->setObjectName(parts.name + QStringLiteral("Buttons"));
  stripWidget->setStyleSheet(kFlatButtonStyle);
  auto* strip = new QHBoxLayout(stripWidget);
  strip->setContentsMargins(0, 0, 0, 0);
  auto* save =
      Button(isWalk ? QStringLiteral("-[  Save Walk ]-") : QStringLiteral("-[  Save Cheat ]-"),
             QStringLiteral("Save as *.Txt"), page);
  save->setObjectName(parts.name + QStringLiteral("Save"));
  auto* print =
      Button(isWalk ? QStringLiteral("-[ Print Walk ]-") : QStringLiteral("-[ Print Cheat ]-"),
             isWalk ? QStringLiteral("Print Walkthrough") : QStringLiteral("Print Cheat"), page);
  print->setObjectName(parts.name + QStringLiteral("Print"));
  auto* send = Button(QStringLiteral("-[ Send2friend ]-"), QStringLiteral("Send Cheat"), page);
  send->setObjectName(parts.name + QStringLiteral("Send"));
  auto* credits = Button(QStringLiteral("-[ Credits ]-"), QStringLiteral("Credits"), page);
  credits->setObjectName(parts.name + QStringLiteral("Credits"));
  for (QPushButton* b : {save, print, send, credits}) strip->addWidget(b);
  strip->addStretch(1);
  right->addWidget(stripWidget);

  parts.view = new QTextEdit(page);
  parts.view->setObjectName(viewName);
  parts.view->setReadOnly(true);
  parts.view->setAcceptRichText(false);
  parts.view->setFrameShape(QFrame::NoFrame);
  parts.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  parts.view->setFont(ViewFont());
  // ActionsContextMenu builds the right-click menu from the actions added to the view below.
  parts.view->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The menu shows the keys: Ctrl+C copies the selection (in the list, the whole entry), Ctrl+A
  // selects the whole text.
  auto* copyAction = new QAction(QStringLiteral("copy"), parts.view);
  copyAction->setObjectName(viewName + QStringLiteral("Copy"));
  copyAction->setShortcut(QKeySequence::Copy);
  // WidgetWithChildrenShortcut limits Ctrl+C to the widget holding the action and its children;
  // because the action is also added to the page, it covers the grid too, while Select all stays
  // on the view only.
  copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  copyAction->setShortcutVisibleInContextMenu(true);
  auto* selectAllAction = new QAction(QStringLiteral("Select all"), parts.view);
  selectAllAction->setObjectName(viewName + QStringLiteral("SelectAll"));
  selectAllAction->setShortcut(QKeySequence::SelectAll);
  selectAllAction->setShortcutContext(Qt::WidgetShortcut);
  selectAllAction->setShortcutVisibleInContextMenu(true);
  parts.view->addAction(copyAction);
  parts.view->addAction(selectAllAction);
  page->addAction(copyAction);  // Ctrl+C also from the list
  // The copy action calls Copy rather than the view's own copy, so that the list can copy the
  // whole entry.
  connect(copyAction, &QAction::triggered, this, [this, p = &parts] { Copy(*p); });
  connect(selectAllAction, &QAction::triggered, parts.view, &QTextEdit::selectAll);
  right->addWidget(parts.view, 1);
  layout->addLayout(right, 2);

  // The hidden composer is the export buffer: ComposeExport fills it, and Print reads its text
  // back.
  parts.composer = new QTextEdit(page);
  parts.composer->setObjectName(composerName);
  parts.composer->setFont(ViewFont());
  parts.composer->hide();

  // The lambdas capture a pointer into the pages_ record, which stays valid as long as the window
  // holds pages_.
  IssuePageParts* p = &parts;
  connect(parts.search, &QLineEdit::textChanged, this,
          [this, p](const QString& t) { Search(*p, t); });
  connect(parts.reset, &QToolButton::clicked, this, [this, p] { Reset(*p); });
  // Row changes from mouse, keys or code all reach OnGridRowChanged; the changes that
  // FollowCurrent causes are ignored through the following flag.
  connect(parts.grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this, p](const QModelIndex& current) { OnGridRowChanged(*p, current.row()); });
  connect(parts.grid, &QTableView::clicked, this, [this, p](const QModelIndex& index) {
    // A click remembers the column, so from then on the value panel and FollowCurrent use that
    // column.
    p->selectedColumn = index.column();
    UpdateStatus(*p, true);
  });
  connect(save, &QPushButton::clicked, this, [this, p] { Save(*p); });
  connect(print, &QPushButton::clicked, this, [this, p] { Print(*p); });
  connect(send, &QPushButton::clicked, this, [this, p] { SendToFriend(*p); });
  connect(credits, &QPushButton::clicked, this, [this] {
    if (onCredits) onCredits(this);
  });
  return page;
}

// installedPanel_ is an empty widget here; edit3_ starts blank and progressBar1_ starts at 0 of
// 100, and the Update button only calls onUpdate when it is set.
QWidget* TForm1::BuildUpdatePage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("UpdatePage"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 6, 6, 6);

  auto* info = Group(QStringLiteral("[ Hintfolio Information ]"), page);
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->addWidget(PictureLabel(Picture::Information, 64, 64, info), 0, Qt::AlignHCenter);
  for (const char* caption : {"Database Update", "Download", "Database installed", "Update"})
    infoLayout->addWidget(new QLabel(QString::fromLatin1(caption), info));
  infoLayout->addStretch(1);

  auto* about = Group(QStringLiteral("[ Hintfolio Database Update ]"), page);
  (new QVBoxLayout(about))
      ->addWidget(Memo({QStringLiteral("Hintfolio-Database 2001 v4.0 or Hintfolio-Database "),
                        QStringLiteral("2002 v1.0 / v2.0 or Hintfolio-DataBase 2003 or 2004"),
                        QStringLiteral("or 2005 or 2006 or 2007 or Hintfolio-DataBase 2008 "),
                        QStringLiteral("must be installed on your PC in order to transfer the "),
                        QStringLiteral("monthly issue of (the) hintfolio to your Database.")},
                       about));

  auto* download = Group(QStringLiteral("[ Download ]"), page);
  auto* dl = new QVBoxLayout(download);
  dl->addWidget(Memo({QStringLiteral("The free Hintfolio-DataBase program can be"),
                      QStringLiteral("downloaded here:")},
                     download));
  auto* servers = new QHBoxLayout;
  auto* server1 =
      Button(QStringLiteral("-[ Server 1 ]-"), QStringLiteral("Download from Server 1"), download);
  server1->setObjectName(QStringLiteral("Server1"));
  auto* server2 =
      Button(QStringLiteral("-[ Server 2 ]-"), QStringLiteral("Download from Server 2"), download);
  server2->setObjectName(QStringLiteral("Server2"));
  servers->addWidget(server1);
  servers->addWidget(server2);
  dl->addLayout(servers);
  connect(server1, &QPushButton::clicked, this, [this] { OpenAddress(links_.downloadServer1); });
  connect(server2, &QPushButton::clicked, this, [this] { OpenAddress(links_.downloadServer2); });

  auto* installed = Group(QStringLiteral("[ Database installed ] "), page);
  installedPanel_ = new QWidget(installed);
  installedPanel_->setObjectName(QStringLiteral("InstalledPanel"));
  (new QVBoxLayout(installed))->addWidget(installedPanel_);

  auto* work = Group(QStringLiteral("[ Work Process ]"), page);
  auto* wl = new QVBoxLayout(work);
  edit3_ = new QLineEdit(work);
  edit3_->setObjectName(QStringLiteral("Edit3"));
  edit3_->setReadOnly(true);
  progressBar1_ = new QProgressBar(work);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  wl->addWidget(edit3_);
  wl->addWidget(progressBar1_);

  auto* update = Group(QStringLiteral("[ Update ]"), page);
  auto* ul = new QVBoxLayout(update);
  ul->addWidget(Memo({QStringLiteral("If you already have installed the Hintfolio-DataBase, "),
                      QStringLiteral("you will be able to download the issue of the hintfolio "),
                      QStringLiteral("by pushing the Update button to update your Database.")},
                     update));
  updateButton_ =
      Button(QStringLiteral("-[ Update ]-"), QStringLiteral("Update your Base"), update);
  updateButton_->setObjectName(QStringLiteral("UpdateButton"));
  ul->addWidget(updateButton_, 0, Qt::AlignHCenter);
  connect(updateButton_, &QPushButton::clicked, this, [this] {
    if (onUpdate) onUpdate();
  });

  // The information group spans all three rows on the left; the about text spans columns 1 and 2
  // on top; download with installed, then update with work process, fill the rows below. Column 1
  // takes three fifths of any extra width.
  grid->addWidget(info, 0, 0, 3, 1);
  grid->addWidget(about, 0, 1, 1, 2);
  grid->addWidget(download, 1, 1);
  grid->addWidget(installed, 1, 2);
  grid->addWidget(update, 2, 1);
  grid->addWidget(work, 2, 2);
  grid->setColumnStretch(1, 3);
  grid->setColumnStretch(2, 2);
  return page;
}

QWidget* TForm1::BuildInfoPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("InfoPage"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 6, 6, 6);

  auto* submit = Group(QStringLiteral("[ Submit Cheat or other Information ]"), page);
  auto* sl = new QVBoxLayout(submit);
  sl->addWidget(Memo({QStringLiteral("If you know a cheat, a solution, a hint or other playing "),
                      QStringLiteral("help which is not yet contained in the data base, or if "),
                      QStringLiteral("you wish to complete one, so please deliver it to us. "),
                      QStringLiteral("Your assist will then appear in the next edition of the "),
                      QStringLiteral("monthly being  released magazine and thus in the next "),
                      QStringLiteral("update. Please do also  attach your name or email.")},
                     submit));
  auto* choiceRow = new QHBoxLayout;
  choiceRow->addWidget(new QLabel(QStringLiteral("Your Choice"), submit));
  comboBox1_ = new QComboBox(submit);
  comboBox1_->setObjectName(QStringLiteral("ComboBox1"));
  comboBox1_->setEditable(false);
  for (std::string_view kind : browser::kSubmissionKinds) comboBox1_->addItem(Q(kind));
  // Index -1 starts the box with no kind chosen, so Submit sends an empty choice until a kind is
  // picked.
  comboBox1_->setCurrentIndex(-1);
  choiceRow->addWidget(comboBox1_, 1);
  auto* submitButton =
      Button(QStringLiteral("-[ Submit ]-"), QStringLiteral("Submit Infos"), submit);
  submitButton->setObjectName(QStringLiteral("SubmitButton"));
  choiceRow->addWidget(submitButton);
  sl->addLayout(choiceRow);
  connect(submitButton, &QPushButton::clicked, this, &TForm1::Submit);

  auto* newsletter = Group(QStringLiteral("[ Hintfolio-Newsletter ]"), page);
  auto* nl = new QVBoxLayout(newsletter);
  nl->addWidget(Memo({QStringLiteral("Get every new issue announced by mail:"),
                      QStringLiteral("subscribe to the free Hintfolio newsletter.")},
                     newsletter));
  auto* subscribe =
      Button(QStringLiteral("Subscribe"), QStringLiteral("Subscribe to Newsletter"), newsletter);
  subscribe->setObjectName(QStringLiteral("SubscribeButton"));
  nl->addWidget(subscribe, 0, Qt::AlignHCenter);
  connect(subscribe, &QPushButton::clicked, this, [this] { OpenAddress(links_.newsletter); });

  auto* forum = Group(QStringLiteral("[ Hintfolio-Forum ]"), page);
  auto* fl = new QVBoxLayout(forum);
  fl->addWidget(Memo({QStringLiteral("Ask other players, share your own hints"),
                      QStringLiteral("and discuss the issue in our forum.")},
                     forum));
  // The forum button's hint is the forum's name from the settings, while its click opens the forum
  // address.
  auto* forumButton = Button(QStringLiteral("Forum"), Q(links_.forumName), forum);
  forumButton->setObjectName(QStringLiteral("ForumButton"));
  fl->addWidget(forumButton, 0, Qt::AlignHCenter);
  connect(forumButton, &QPushButton::clicked, this, [this] { OpenAddress(links_.forum); });

  auto* info = Group(QStringLiteral("[ Hintfolio Information ]"), page);
  auto* il = new QVBoxLayout(info);
  il->addWidget(PictureLabel(Picture::Information, 64, 64, info), 0, Qt::AlignHCenter);
  for (const char* caption :
       {"Submit Cheat or other Information", "Hintfolio-Newsletter", "Hintfolio-Forum"})
    il->addWidget(new QLabel(QString::fromLatin1(caption), info));
  il->addStretch(1);

  grid->addWidget(info, 0, 0, 2, 1);
  grid->addWidget(submit, 0, 1, 1, 2);
  grid->addWidget(newsletter, 1, 1);
  grid->addWidget(forum, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  return page;
}

QWidget* TForm1::BuildNewsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("NewsPage"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 6, 6, 6);

  auto* news = Group(QStringLiteral("[ Hintfolio news ]"), page);
  auto* title = new QLabel(QStringLiteral(" Hintfolio Database 2008  version 1.0 "), news);
  title->setObjectName(QStringLiteral("NewsLabel"));
  QFont f = title->font();
  f.setPointSize(12);
  f.setBold(true);
  title->setFont(f);
  (new QVBoxLayout(news))->addWidget(title);

  auto* box = Group(QStringLiteral("[ Hintfolio-Database 2008 ]"), page);
  (new QVBoxLayout(box))
      ->addWidget(PictureLabel(Picture::DatabaseBox, 150, 190, box), 0, Qt::AlignCenter);

  auto* info = Group(QStringLiteral("[ Info ]"), page);
  // Only this memo scrolls; empty lines separate its paragraphs.
  auto* description = Memo(
      {QStringLiteral("Hintfolio-DataBase 2008 is the yearly edition of the cheat database that "
                      "this monthly issue updates."),
       QString(),
       QStringLiteral("It keeps every cheat, hint, trainer code and walkthrough of the past years "
                      "in one searchable collection, for the PC and for the consoles."),
       QString(),
       QStringLiteral("New in version 1.0: a faster search over all entries, entries sorted by "
                      "system for the console cheats, the transfer of each monthly issue with one "
                      "button, and a database file that keeps your own notes beside the entries."),
       QString(),
       QStringLiteral("The program is free. Download it with the button below, install it, and "
                      "the next update of this issue transfers every entry into it.")},
      info, true);
  description->setObjectName(QStringLiteral("NewsDescription"));
  (new QVBoxLayout(info))->addWidget(description);

  auto* download = Group(QStringLiteral("[ Download ]"), page);
  auto* dl = new QVBoxLayout(download);
  auto* pictures = new QHBoxLayout;
  pictures->addWidget(PictureLabel(Picture::Download, 60, 60, download));
  pictures->addWidget(PictureLabel(Picture::Screen, 80, 60, download));
  // The small box picture carries the word 2008 drawn onto it.
  pictures->addWidget(PictureLabel(Picture::DatabaseBox, 48, 60, download, QStringLiteral("2008")));
  dl->addLayout(pictures);
  auto* downloadButton = Button(QStringLiteral("-[ Download Hintfolio-Database 2008 ]-"),
                                QStringLiteral("Download"), download);
  downloadButton->setObjectName(QStringLiteral("NewsDownload"));
  dl->addWidget(downloadButton, 0, Qt::AlignHCenter);
  // The news page's download button opens server 1, the same address as the update page's first
  // server button.
  connect(downloadButton, &QPushButton::clicked, this,
          [this] { OpenAddress(links_.downloadServer1); });

  grid->addWidget(news, 0, 0, 1, 2);
  // The box picture spans the two lower rows on the left; row 1, which holds the scrollable
  // description, takes all extra height.
  grid->addWidget(box, 1, 0, 2, 1);
  grid->addWidget(info, 1, 1);
  grid->addWidget(download, 2, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(1, 1);
  return page;
}

QWidget* TForm1::BuildLinksPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("LinksPage"));
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(6, 6, 6, 6);

  auto link = [this](const QString& caption, const QString& hint, const std::string& address,
                     QWidget* parent) {
    auto* b = Button(caption, hint, parent);
    connect(b, &QPushButton::clicked, this, [this, address] { OpenAddress(address); });
    return b;
  };

  auto* network = Group(QStringLiteral("[ Hintfolio Network ]"), page);
  auto* nl = new QVBoxLayout(network);
  nl->addWidget(
      link(QStringLiteral("Hintfolio"), Q(links_.productSite), links_.productSite, network));
  // Sister sites come from the settings, one button each in their order; Caption keeps any '&' in
  // their names literal.
  for (const browser::NamedLink& s : links_.sisterSites)
    nl->addWidget(link(Caption(s.name), Q(s.address), s.address, network));
  nl->addWidget(
      link(QStringLiteral("Hintfolio-Forum"), Q(links_.forumName), links_.forum, network));
  nl->addStretch(1);

  auto* winsite = Group(QStringLiteral("[ WinSite ]"), page);
  auto* wl = new QVBoxLayout(winsite);
  // Each portal picture carries its portal's name as the drawn word.
  wl->addWidget(PictureLabel(Picture::Portal, 110, 36, winsite, QStringLiteral("WinSite")), 0,
                Qt::AlignHCenter);
  wl->addWidget(link(QStringLiteral("Winsite"), Q(links_.winsite), links_.winsite, winsite));

  auto* chip = Group(QStringLiteral("[ Chip Online ]"), page);
  auto* cl = new QVBoxLayout(chip);
  cl->addWidget(PictureLabel(Picture::Portal, 110, 36, chip, QStringLiteral("Chip")), 0,
                Qt::AlignHCenter);
  cl->addWidget(link(QStringLiteral("Chip Online"), Q(links_.chipOnline), links_.chipOnline, chip));

  auto* sites = Group(QStringLiteral("[ Links ]"), page);
  sites->setObjectName(QStringLiteral("CheatSites"));
  auto* sitesLayout = new QVBoxLayout(sites);
  sitesLayout->setSpacing(0);
  // Cheat-site buttons stack with no spacing, one per settings entry.
  for (const browser::NamedLink& s : links_.cheatSites)
    sitesLayout->addWidget(link(Caption(s.name), Q(s.address), s.address, sites));

  auto* submitLink = Group(QStringLiteral("[ Links ]"), page);
  auto* submitButton =
      Button(QStringLiteral("Submit a link "), QStringLiteral("Submit a link"), submitLink);
  submitButton->setObjectName(QStringLiteral("SubmitLinkButton"));
  (new QVBoxLayout(submitLink))->addWidget(submitButton);
  // The button opens a mail address built from the submission address in the settings.
  connect(submitButton, &QPushButton::clicked, this,
          [this] { OpenAddress(browser::SubmitLinkMailto(links_.submissionAddress)); });

  auto* info = Group(QStringLiteral("[ Hintfolio Information ]"), page);
  auto* il = new QVBoxLayout(info);
  il->addWidget(PictureLabel(Picture::Information, 64, 64, info), 0, Qt::AlignHCenter);
  for (const char* caption : {"Hintfolio Network", "WinSite", "Chip Online", "Links"})
    il->addWidget(new QLabel(QString::fromLatin1(caption), info));
  il->addStretch(1);

  grid->addWidget(info, 0, 0, 3, 1);
  grid->addWidget(network, 0, 1);
  grid->addWidget(winsite, 1, 1);
  grid->addWidget(chip, 2, 1);
  grid->addWidget(sites, 0, 2, 2, 1);
  grid->addWidget(submitLink, 2, 2);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  return page;
}

// Indexes pages_ by the IssuePage value, so the enum's first three values have to be PcCheats,
// Walkthroughs and Console in that order.
browser::IssueTable& TForm1::Table(IssuePage page) {
  return *pages_[size_t(page)]->table;
}

// Entry counts in page order: PC cheats, walkthroughs, console.
std::array<int64_t, 3> TForm1::IssueCounts() {
  return {pages_[0]->table->Count(), pages_[1]->table->Count(), pages_[2]->table->Count()};
}

// After each table closes, its model reloads and its grid follows, so no view keeps cached rows of
// a closed table; ReopenIssueTables does the same after reopening.
void TForm1::CloseIssueTables() {
  for (auto& parts : pages_) {
    parts->table->Close();
    parts->model->Reload();
    FollowCurrent(*parts);
  }
}

void TForm1::ReopenIssueTables() {
  for (auto& parts : pages_) {
    parts->table->Reopen();
    parts->model->Reload();
    FollowCurrent(*parts);
  }
}

// Out-of-range indexes are ignored; every page change empties the status bar.
void TForm1::ShowPage(int index) {
  if (index < 0 || index >= pageControl_->count()) return;
  pageControl_->setCurrentIndex(index);
  ClearStatus();
}

int TForm1::CurrentPage() const {
  return pageControl_->currentIndex();
}

// Maps a watched object back to its page by comparing grid pointers; any other object, such as the
// header, gives nullptr.
TForm1::IssuePageParts* TForm1::PartsOfGrid(QObject* grid) {
  for (auto& parts : pages_)
    if (parts->grid == grid) return parts.get();
  return nullptr;
}

// Ignores changes that FollowCurrent makes and rows outside the table, such as -1 when the
// selection clears; otherwise makes the row current in the table and shows its text.
void TForm1::OnGridRowChanged(IssuePageParts& parts, int row) {
  if (parts.following || row < 0 || row >= parts.table->Count()) return;
  if (parts.table->Current() != row) parts.table->SetCurrent(row);
  ShowCurrentText(parts);
}

// following is raised while the selection is set, so the currentRowChanged this causes does not
// write the row back; a table with no current row (-1) clears the selection instead. The text is
// shown afterwards in both cases.
void TForm1::FollowCurrent(IssuePageParts& parts) {
  parts.following = true;
  const int64_t row = parts.table->Current();
  if (row >= 0) {
    // The column stays the one last clicked, so the cell cursor does not jump back to the title.
    const QModelIndex index = parts.model->index(int(row), std::max(0, parts.selectedColumn));
    parts.grid->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    parts.grid->scrollTo(index);
  } else {
    parts.grid->selectionModel()->clear();
  }
  parts.following = false;
  ShowCurrentText(parts);
}

// Reads the text field of the current row and shows it as plain text; with no current row the view
// is emptied.
void TForm1::ShowCurrentText(IssuePageParts& parts) {
  const int64_t row = parts.table->Current();
  parts.view->setPlainText(row >= 0 ? FromTable(parts.table->FieldText(row, browser::kTextField))
                                    : QString());
}

// Example: with the fifth of 40 console entries current (row 4), panel 0 gets PositionPanelText(5,
// 40), panel 1 the entry's system and panel 2 the clicked cell's text. PC pages set panel 1 only
// when asked, which clicks do and key events do not.
void TForm1::UpdateStatus(IssuePageParts& parts, bool setSystemPanel) {
  const int64_t row = parts.table->Current();
  const int64_t count = parts.table->Count();
  if (row < 0) return;  // an empty list has no record to report
  statusPanels_[2]->setText(parts.model->CellText(int(row), parts.selectedColumn));
  statusPanels_[0]->setText(Q(browser::PositionPanelText(row + 1, count)));
  if (parts.kind == IssuePage::Console) {
    statusPanels_[1]->setText(Q(browser::SystemPanelText(
        Cp1252ToUtf8(parts.table->FieldText(row, browser::kSystemField)))));
  } else if (setSystemPanel) {
    statusPanels_[1]->setText(
        Q(parts.kind == IssuePage::PcCheats ? browser::kSystemPcCheat : browser::kSystemPcWalk));
  }
}

void TForm1::ClearStatus() {
  for (QLabel* panel : statusPanels_) panel->clear();
}

// LocateTitle works on Windows-1252 bytes; when it finds a title, the table's current entry has
// moved and FollowCurrent brings the grid along.
void TForm1::Search(IssuePageParts& parts, const QString& text) {
  const bool found = parts.table->LocateTitle(Utf8ToCp1252(text.toStdString()));
  if (found) FollowCurrent(parts);
  // A text that no title begins with marks the box; the list stays where it was.
  const bool miss = !found && !text.isEmpty();
  // The colours change only when the miss state flips, so typing further within a miss does not
  // reset the palette each time.
  if (parts.search->property(kNoMatchProperty).toBool() == miss) return;
  parts.search->setProperty(kNoMatchProperty, miss);
  QPalette pal = parts.search->palette();
  if (miss) {
    pal.setColor(QPalette::Base, QColor(255, 214, 214));
    pal.setColor(QPalette::Text, QColor(120, 0, 0));
  } else {
    // Leaving the miss state copies the parent's palette, which brings back the default colours.
    pal = parts.search->parentWidget()->palette();
  }
  parts.search->setPalette(pal);
  parts.search->setToolTip(miss ? QStringLiteral("No title begins with this text.") : QString());
}

void TForm1::Reset(IssuePageParts& parts) {
  // Goes to the first entry before the box is cleared; the empty-text search that the clear sets
  // off also removes any no-match marking.
  parts.table->First();
  FollowCurrent(parts);
  parts.search->clear();  // a change of the text: one more search with an empty key
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Label16 sits at x = 540 at the first width of 797; for example, a header widened to 1000
  // pixels puts it at 1000 - 797 + 540 = 743.
  if (event->type() == QEvent::Resize && watched == header_)
    label16_->move(header_->width() - kFirstSize.width() + 540, label16_->y());
  if (event->type() == QEvent::Resize) {
    // The list's extra width over its columns' goes to the title column.
    if (IssuePageParts* parts = PartsOfGrid(watched)) {
      // Example: a grid 100 pixels wider than its minimum gives the title column its starting
      // width plus 100; a grid narrower than its minimum counts as 0 extra.
      const int extra = std::max(0, parts->grid->width() - parts->grid->minimumWidth());
      parts->grid->setColumnWidth(0, parts->columnWidths[0] + extra);
    }
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    if (IssuePageParts* parts = PartsOfGrid(watched)) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (event->type() == QEvent::KeyPress) {
        UpdateStatus(*parts, false);  // reported before the grid acts on the key
        // Ctrl+Delete is consumed here, so the grid never sees it; all other keys go on to the
        // grid.
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
          DeleteCurrent(*parts);
          return true;
        }
        return false;
      }
      // By the release the key has done its work, so the bar shows the record it moved to.
      UpdateStatus(*parts, false);
      return false;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Only the exit button leaves the window: Escape does not close it.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Deletes only after three checks: there is a current entry, the table can change (otherwise an
// information box appears), and the user confirms with Ok. A failed delete is reported and the
// views stay as they were.
void TForm1::DeleteCurrent(IssuePageParts& parts) {
  const int64_t row = parts.table->Current();
  if (row < 0) return;
  if (!parts.table->CanChange()) {
    Seams().message(this, QMessageBox::Information, QApplication::applicationDisplayName(),
                    QString::fromUtf8(kIssueReadOnly), QMessageBox::Ok);
    return;
  }
  // The question names the entry it deletes (console entries with their system).
  QString entry = FromTable(parts.table->FieldText(row, browser::kTitleField));
  if (parts.kind == IssuePage::Console)
    entry +=
        QStringLiteral(" (%1)").arg(FromTable(parts.table->FieldText(row, browser::kSystemField)));
  const auto answer = Seams().message(
      this, QMessageBox::Question, QApplication::applicationDisplayName(),
      QStringLiteral("Delete record?\n\n%1").arg(entry), QMessageBox::Ok | QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  try {
    parts.table->DeleteCurrent();
  } catch (const std::exception& e) {
    ReportError(QString::fromStdString(e.what()));
    return;
  }
  // The reload is needed because the row count and the cached rows have changed; FollowCurrent
  // then shows the table's new current entry.
  parts.model->Reload();
  FollowCurrent(parts);
}

void TForm1::Copy(IssuePageParts& parts) {
  // A selection is copied as it is; from the list, with nothing selected, the entry's whole text.
  // Otherwise the clipboard stays as it was.
  if (parts.view->textCursor().hasSelection()) {
    parts.view->copy();
  } else if (parts.grid->hasFocus() && parts.table->Current() >= 0) {
    // Reached only when the grid has focus and an entry is current; the view then holds that
    // entry's full text.
    QApplication::clipboard()->setText(parts.view->toPlainText());
  }
}

// The result lives only in the hidden composer, which Print reads right after this call.
void TForm1::ComposeExport(IssuePageParts& parts) {
  // The composing editor takes the view's plain text and the footer.
  const std::vector<std::string> lines =
      browser::ComposeExportLines(parts.view->toPlainText().toStdString(), links_.productSite);
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  parts.composer->setPlainText(text.join(QLatin1Char('\n')));
}

// With no current entry the proposed name is empty and the dialog opens on the documents folder
// alone. The chosen path goes through WithDefaultExtension with "txt", and SaveFormatOf picks
// plain text or Rich Text from the resulting name.
void TForm1::Save(IssuePageParts& parts) {
  const int64_t row = parts.table->Current();
  const QString title =
      row >= 0 ? FromTable(parts.table->FieldText(row, browser::kTitleField)) : QString();
  const QString proposed =
      row >= 0 ? QString::fromStdString(browser::FileNameFromTitle(title.toStdString()))
               : QString();
  // The dialog starts in the user's documents folder with the title as the name.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QString path = Seams().askSaveFile(this, QDir(documents).filePath(proposed), Q(kSaveFilters),
                                     QStringLiteral("txt"));
  if (path.isEmpty()) return;
  path = QString::fromStdString(browser::WithDefaultExtension(path.toStdString(), "txt"));
  ComposeExport(parts);
  const std::string file = path.toStdString();
  // Write errors arrive as exceptions and end in an error box; nothing else is undone.
  try {
    browser::WriteWholeFile(
        DiskFileSystem(), file,
        browser::ComposeSaveDocument(parts.view->toPlainText().toStdString(), links_.productSite,
                                     browser::SaveFormatOf(file)));
  } catch (const std::exception& e) {
    ReportError(QString::fromStdString(e.what()));
  }
}

// Nothing is composed or printed when the print dialog is declined. The document is built on the
// stack for this one print and reads its text from the composer after ComposeExport has filled it.
void TForm1::Print(IssuePageParts& parts) {
  QPrinter printer;
  if (!Seams().askPrint(this, printer)) return;
  ComposeExport(parts);
  printer.setDocName(QString());
  // The entry's title first, then the text and footer, in a size that reads well on paper.
  const int64_t row = parts.table->Current();
  const QString title =
      row >= 0 ? FromTable(parts.table->FieldText(row, browser::kTitleField)) : QString();
  QFont font = ViewFont();
  font.setPointSize(kPrintPointSize);
  QTextDocument document;
  document.setDefaultFont(font);
  document.setPlainText(title + QStringLiteral("\n\n") + parts.composer->toPlainText());
  // The title and a blank line come first, so the first block holds only the title, which is made
  // bold.
  QTextCursor heading(document.firstBlock());
  heading.select(QTextCursor::BlockUnderCursor);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  heading.mergeCharFormat(bold);
  document.print(&printer);
}

// Runs the send window modally on the stack, passing it the current table, the link settings, the
// program folder and the shared attachment file system.
void TForm1::SendToFriend(IssuePageParts& parts) {
  if (parts.table->Current() < 0) return;  // nothing shown, nothing to send
  Tsend window(this, *parts.table, links_, programFolder_, attachments_);
  window.exec();
}

void TForm1::OpenAddress(const std::string& address) {
  // TolerantMode accepts addresses from the settings that are not strictly encoded, such as ones
  // with spaces.
  QDesktopServices::openUrl(QUrl(Q(address), QUrl::TolerantMode));
}

// The submission kind chosen in the combo box goes into the mail address; with nothing chosen it
// is empty.
void TForm1::Submit() {
  OpenAddress(
      browser::SubmitMailto(links_.submissionAddress, comboBox1_->currentText().toStdString()));
}

void TForm1::ReportError(const QString& text) {
  Seams().message(this, QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                  QMessageBox::Ok);
}

}  // namespace hf::app
