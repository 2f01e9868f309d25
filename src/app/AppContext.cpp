/*
 * Loads the context handed to every window and writes single settings back. Load catches settings
 * and registry failures into the error fields, so start-up always goes on with defaults.
 * RememberSetting edits the INI-style settings file line by line and replaces it as a whole.
 */
#include "app/AppContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "platform/Paths.h"

namespace hf::app {

AppContext AppContext::Load(const AppOptions& options) {
  AppContext ctx;
  // An exception at any step here leaves the later fields at their defaults. If Settings::From
  // throws, for example, settingsFile is already filled but the links keep their defaults.
  try {
    ctx.settingsFile = SettingsFile::Load();
    ctx.settings = Settings::From(ctx.settingsFile);
    ctx.links = browser::LoadLinkSettings(ctx.settingsFile.Lookup());
  } catch (const SettingsError& e) {
    ctx.settingsError = e.what();
  }
  try {
    // On failure the registry stays the empty RegistryTree default.
    ctx.registry = OpenSystemRegistry({options.registryFile, options.prefix});
  } catch (const RegistryError& e) {
    ctx.registryError = e.what();
  }
  // If the settings could not be loaded, the lookup sees a default SettingsFile and passes "" as
  // the remembered folder.
  ctx.issueDir =
      IssueFolder(options.issueDir, ctx.settingsFile.Value(kIssueFolderSetting).value_or(""));
  ctx.prefix = WinePrefix(options.prefix);
  return ctx;
}

std::string RememberSetting(const std::string& key, const std::string& value) {
  const QString path = QString::fromStdString(SettingsFilePath());
  const QFileInfo info(path);
  // Returns "" here without writing anything, so such a path counts as kept.
  if (info.exists() && !info.isFile()) return {};
  // The key splits at its first '/': "Issue/Folder" gives group "Issue" and name "Folder". With no
  // slash, indexOf gives -1, so left(-1) and mid(0) both yield the whole key as group and name.
  const qsizetype slash = QString::fromStdString(key).indexOf(QLatin1Char('/'));
  const QString group = QString::fromStdString(key).left(slash);
  const QString name = QString::fromStdString(key).mid(slash + 1);
  QString quoted = QString::fromStdString(value);
  // Backslashes are doubled before quotes are escaped; otherwise the backslash added before each
  // quote would be doubled as well. For example, C:\a"b is written as "C:\\a\"b".
  quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"))
      .replace(QLatin1String("\""), QLatin1String("\\\""));
  const QString line = name + QStringLiteral(" = \"") + quoted + QLatin1Char('"');

  QStringList lines;
  // A missing or unreadable file leaves no lines, so the value goes into a new group.
  if (QFile in(path); in.open(QIODevice::ReadOnly))
    lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
  // Drops the empty element left by the file's final newline; the write adds it back.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // Find the group, the key's line in it, and the group's last line.
  qsizetype groupEnd = -1, keyLine = -1;
  bool inGroup = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString t = lines[i].trimmed();
    // Group headers match case-insensitively. groupEnd starts at the header and moves to each
    // later line that is neither blank nor a comment, so an insertion lands after the group's last
    // entry and before any trailing blanks or comments. If the key or the group appears more than
    // once, the last occurrence wins.
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
      inGroup = t.mid(1, t.size() - 2).trimmed().compare(group, Qt::CaseInsensitive) == 0;
      if (inGroup) groupEnd = i;
      continue;
    }
    if (!inGroup) continue;
    if (!t.isEmpty() && !t.startsWith(QLatin1Char('#')) && !t.startsWith(QLatin1Char(';')))
      groupEnd = i;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq > 0 && t.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0) keyLine = i;
  }
  if (keyLine >= 0) {
    lines[keyLine] = line;
  } else if (groupEnd >= 0) {
    lines.insert(groupEnd + 1, line);
  } else {
    // A blank line separates the new group from existing content.
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << QLatin1Char('[') + group + QLatin1Char(']') << line;
  }

  QDir().mkpath(info.absolutePath());
  // QSaveFile writes to a temporary file and replaces the settings file only on commit, so a
  // failed write leaves the old file whole.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 || !out.commit())
    return path.toStdString() + ": " + out.errorString().toStdString();
  return {};
}

}  // namespace hf::app
