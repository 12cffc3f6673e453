// SPDX-License-Identifier: GPL-3.0-or-later
// What the thread checker is told about Qt in these tests.
//
// Qt is not built with the checker, so its own locking (QMutex on futexes, the event queue,
// the thread pool that converts large images while a window is drawn, the GLib main contexts
// of its threads) is invisible to it: memory that Qt allocates in one of its threads and
// frees or grows in another looks racy. Interceptors called from Qt's own libraries and from
// GLib under them are therefore ignored. Our code is still
// checked in full, also where it calls Qt: the hand-over of calls between our threads goes
// through mutexes of ours (job/UiThreadPost.h) precisely so that it is visible here.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6Test.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
