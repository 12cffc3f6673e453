#include "shell/MirrorwellApp.h"

#include <QFontDatabase>
#include <QString>

#include "controls/UiFonts.h"

namespace {

constexpr const char* kUiFontFamily = "Tahoma";

}  // namespace

QFont CMirrorwellApp::MakeUiFont(int size, int weight) const
{
    // Without Tahoma, the windows' stand-in for it (DejaVu Sans, narrowed to Tahoma's
    // widths) keeps the captions within the layouts made for Tahoma.
    if (!QFontDatabase::hasFamily(kUiFontFamily))
        return controls::MakeQtFont(kUiFontFamily, size, weight);
    QFont font(kUiFontFamily);
    font.setPixelSize(size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

CMirrorwellApp& TheApp()
{
    static CMirrorwellApp app;
    return app;
}
