// Texts are bytes as stored (database fields, server replies). Where they are shown, valid UTF-8
// is shown as UTF-8 and anything else as Latin-1; the way back gives the same bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace velmara {

QString BytesToDisplay(std::string_view bytes);
// Shown text back to bytes: UTF-8 (a Latin-1 text shown earlier comes back in its UTF-8 form).
std::string DisplayToBytes(const QString& text);

}  // namespace velmara
