// orvane's about box: program icon, name, the version read back from the program file, the
// copyright year, the links to the maker's site and to the city data's source, and the credit for
// the offline map's data. It only shows
// texts and opens the two links; it changes nothing of the program.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace velmara {

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* owner);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillTexts();
  // Keeps every text inside the box's fixed size, whatever the fonts.
  void FitTextsIntoTheBox();
  void OpenHomepage();
  void OpenDataSource();

  QLabel* programIcon_;
  QLabel* nameLabel_;
  QLabel* versionLabel_;     // "Version %s (Build %s)" until the version is filled in
  QLabel* copyrightLabel_;   // one "%s" for the year until it is filled in
  QLabel* homepageLink_;     // the maker's web address
  QLabel* attributionLink_;  // "IP geolocation and ASN data by DB-IP", as the data's licence asks
  QLabel* mapCreditLabel_;   // Natural Earth and GeoNames, whose licence asks for it
  QPushButton* okButton_;
};

// Creates an about box owned by owner, shows it modally and destroys it when it closes.
void ShowAboutBox(QWidget* owner);

}  // namespace velmara
