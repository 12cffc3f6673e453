// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every GUI test binary. It runs the tests on the offscreen platform when there is
// no display (ctest and CI have none), with the program's look, and refuses to run when text
// cannot render: without fonts every glyph is an empty box and pixel checks pass on nothing.
#include "controls/UiLook.h"
#include "tests/support/gui/GuiTestInternal.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class PendingWaitCheck final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        mwtest::internal::DropPendingWaits(test.name());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // One pixel per pixel, so that grabs compare with the templates' pixel sizes.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    controls::ApplyUiLook(application);

    QString why;
    if (!mwtest::internal::TextRenders(&why)) {
        std::fprintf(stderr, "GUI tests cannot run: %s\n", qPrintable(why));
        return 2;
    }

    ::testing::UnitTest::GetInstance()->listeners().Append(new PendingWaitCheck);
    const int result = RUN_ALL_TESTS();
    return result == 0 && !mwtest::internal::HadStrayWaits() ? 0 : 1;
}
