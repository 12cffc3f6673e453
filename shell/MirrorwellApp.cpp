#include "shell/MirrorwellApp.h"

#include <QFontDatabase>
#include <QString>

namespace {

constexpr const char* kUiFontFamily = "Tahoma";
constexpr const char* kUiFontFallback = "DejaVu Sans";

}  // namespace

QFont CMirrorwellApp::MakeUiFont(int size, int weight) const
{
    const QString family = QFontDatabase::hasFamily(kUiFontFamily) ? QString(kUiFontFamily)
                                                                   : QString(kUiFontFallback);
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(size);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

CMirrorwellApp& TheApp()
{
    static CMirrorwellApp app;
    return app;
}
