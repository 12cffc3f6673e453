#include "shell/MirrorwellApp.h"

#include "controls/UiFonts.h"

QFont CMirrorwellApp::MakeUiFont(int size, int weight) const
{
    return controls::MakeUiFont(size, weight);
}

CMirrorwellApp& TheApp()
{
    static CMirrorwellApp app;
    return app;
}
