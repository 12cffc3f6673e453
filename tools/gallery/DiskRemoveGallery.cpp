// SPDX-License-Identifier: GPL-3.0-or-later
// Gallery shots of the unplugged-drive dialog in each of its states: one drive or both
// waiting, a destination back but mounted, an image's file system awaited, a surface scan.
#include "tools/gallery/Gallery.h"

#include "controls/UiStrings.h"
#include "engine/CloneDiskCore.h"
#include "job/DiskRemoveDlg.h"
#include "job/JobStrings.h"
#include "controls/UiFonts.h"

#include <QTimer>

namespace {

// One row of the shot table below. The two unplugged values go to SetDriveStates, where 1 marks a
// drive the dialog waits for; an empty note leaves that drive without extra text.
struct RemoveState {
    const char* name;
    int mode;
    int sourceUnplugged;
    int destinationUnplugged;
    QString sourceNote;
    QString destinationNote;
};

QImage RenderState(const RemoveState& state)
{
    CDiskRemoveDlg dialog(nullptr, controls::MakeUiFont(11, 700));
    dialog.JobMode = state.mode;
    dialog.SetDriveStates(state.sourceUnplugged, state.destinationUnplugged);
    dialog.SourceNote = state.sourceNote;
    dialog.DestinationNote = state.destinationNote;
    QImage picture;
    // The timer has to be queued before DoModal, which blocks until EndDialog; the callback
    // therefore runs inside the dialog's own event loop, 50 ms in, and the locals it captures by
    // reference are still alive.
    QTimer::singleShot(50, &dialog, [&] {
        picture = dialog.grab().toImage();
        dialog.EndDialog(controls::IDOK);
    });
    dialog.DoModal();
    return picture;
}

}  // namespace

std::vector<GalleryShot> DiskRemoveGalleryShots()
{
    const QString mounted = controls::LoadUiString(kStrUnmountToGoOn).arg("/media/user/DATA, /media/user/BOOT");
    const QString fileSystem = controls::LoadUiString(kStrWaitingForImageFileSystem);
    // Every row waits for at least one drive. The mounted and file-system rows keep the
    // destination at 1 and differ from plain waiting by the note.
    const std::vector<RemoveState> states = {
        {"source-waiting", kJobClone, 1, 0, {}, {}},
        {"destination-waiting", kJobClone, 0, 1, {}, {}},
        {"both-waiting", kJobClone, 1, 1, {}, {}},
        {"destination-mounted", kJobClone, 0, 1, {}, mounted},
        {"image-file-system", kJobCreateImage, 0, 1, {}, fileSystem},
        {"surface-scan", kJobSurfaceScan, 1, 0, {}, {}},
    };
    std::vector<GalleryShot> shots;
    // The lambda copies the row, because this vector is gone by the time the shot is rendered.
    for (const RemoveState& state : states)
        shots.push_back({QStringLiteral("unplugged-drive-") + state.name, [state] { return RenderState(state); }});
    return shots;
}
