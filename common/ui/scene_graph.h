// How Qt Quick shows the programs' web views: Qt WebEngine hands each frame of a page to Qt Quick,
// which draws it into the window.
#pragma once

namespace velmara {

// Where OpenGL is only drawn in software (Mesa's llvmpipe and its kin, as on a machine without a
// GPU, or none can be had), Qt Quick's own software renderer takes the frames instead: OpenGL in
// software spends more processor time on each frame of a moving map than the page itself. With a
// GPU, OpenGL stays. A QT_QUICK_BACKEND or QSG_RHI_BACKEND the user set is left as it is. Call
// once the QApplication exists and before the first web view is made.
void PreferSoftwareSceneGraphWithoutGpu();

}  // namespace velmara
