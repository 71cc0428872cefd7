// The look orvane's windows share: their font and the program's pictures, drawn from the SVG
// files compiled into the program. Nothing here holds state of a window.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>

namespace velmara {

// The windows' font: Tahoma, 11 pixels high; where Tahoma is missing, the closest sans-serif.
QFont WindowFont();

// A picture of the program's resources (resources/NAME.svg) drawn at 16 to 256 pixels; an empty
// icon when there is no such picture.
QIcon ProgramIcon(const QString& name);

}  // namespace velmara
