/*
 * Turns stored bytes into shown text, as UTF-8 when the whole text is valid and as Latin-1
 * otherwise, and back as UTF-8.
 */
#include "common/ui/display_text.h"

#include "common/utf8.h"

namespace velmara {

QString BytesToDisplay(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  if (IsValidUtf8(bytes)) return QString::fromUtf8(bytes.data(), size);
  return QString::fromLatin1(bytes.data(), size);
}

std::string DisplayToBytes(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace velmara
