// orvane's about box: program icon, name, the version read back from the program file, the
// copyright year and the links to the maker's site and to the city data's source.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>

namespace velmara {

class TAboutDialog : public QDialog {
 public:
  explicit TAboutDialog(QWidget* owner);

  QLabel* imgProgram;
  QLabel* lblName;
  QLabel* lblVersion;      // designed "Version %s (Build %s)"
  QLabel* lblCopyright;    // designed with one "%s" for the year
  QLabel* Label1;          // the maker's web address, a link
  QLabel* lblAttribution;  // "IP geolocation by DB-IP", the city data's licence asks for it
  QPushButton* btnOk;

  void FormCreate();
  void Label1Click();
  void lblAttributionClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Creates an about box owned by owner, shows it modally and destroys it when it closes.
void ShowAboutBox(QWidget* owner);

// Fills version ("major.minor") and build ("release.build") from the file version embedded in
// the program file; leaves both unchanged when the file holds none or cannot be read.
void ReadFileVersion(const std::string& fileName, std::string& version, std::string& build);

// The bytes that introduce the embedded file version in a program file (followed by
// "a.b.c.d" and a NUL); built at run time so that it is found only where it is embedded.
std::string FileVersionMarker();

}  // namespace velmara
