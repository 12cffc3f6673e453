// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own viewer of the guide and the job logs: it shows a document when the
// desktop's opener does not, the guide rendered and a log as it stands, never through a link
// put in the document's place, one window per document.
#include "controls/DocumentViewer.h"

#include "platform/Shell.h"
#include "tests/support/gui/GuiTest.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QDialogButtonBox>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using controls::CDocumentViewer;
using controls::DocumentKind;

namespace {

// Installed for its lifetime: notes each document and says whether the opener took it.
class Opener final : public platform::IShell {
public:
    explicit Opener(bool opens) : m_opens(opens), m_previous(platform::InstallShellService(this)) {}
    ~Opener() override { platform::InstallShellService(m_previous); }
    bool OpenDocument(const std::string& path) override
    {
        opened.push_back(path);
        return m_opens;
    }
    std::vector<std::string> opened;

private:
    bool m_opens;
    platform::IShell* m_previous;
};

class DocumentViewerTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string path = (fs::path(m_folder.path().toStdString()) / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Shows <path>; once the viewer is up, <look> runs and the Close button closes it.
    // Whether a viewer showed.
    bool ShowAndClose(const std::string& path, DocumentKind kind, const std::function<void(CDocumentViewer&)>& look)
    {
        bool shown = false;
        mwtest::WhenModalShown<CDocumentViewer>([&](CDocumentViewer& viewer) {
            shown = true;
            look(viewer);
            auto* buttons = viewer.findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            ASSERT_EQ(buttons->buttons().size(), 1);
            EXPECT_EQ(buttons->buttons().front()->text(), "&Close");
            mwtest::Click(buttons->buttons().front());
        });
        controls::ShowDocument(path, kind);
        return shown;
    }

    QTemporaryDir m_folder;
};

TEST_F(DocumentViewerTest, TheGuideAndALogShowInTheViewerWhenNoOpenerTakesThem)
{
    Opener opener(false);
    const std::string guide =
        Write("hvsv.html", "<html><body><h2>The two log files</h2><p>Each line gives the event.</p></body></html>");
    const std::string log = Write("SectorVault.log", "Started        0       10:00:01\r\nRead error @   2048    10:00:02\r\n");

    EXPECT_TRUE(ShowAndClose(guide, DocumentKind::Html, [&](CDocumentViewer& viewer) {
        EXPECT_EQ(viewer.windowTitle(), "hvsv.html - Halvorstrand Mirrorwell");
        EXPECT_TRUE(viewer.isModal());
        EXPECT_TRUE(viewer.IsShowingDocument());
        EXPECT_TRUE(viewer.ShownText().contains("The two log files"));
        EXPECT_FALSE(viewer.ShownText().contains("<h2>")) << "rendered, not as markup";
        // Asked again while it is open, the same window comes forward.
        controls::ShowDocument(guide, DocumentKind::Html);
        EXPECT_EQ(controls::OpenViewerFor(guide), &viewer);
    }));
    EXPECT_EQ(controls::OpenViewerFor(guide), nullptr) << "gone once closed";
    EXPECT_TRUE(ShowAndClose(log, DocumentKind::PlainText, [&](CDocumentViewer& viewer) {
        EXPECT_EQ(viewer.windowTitle(), "SectorVault.log - Halvorstrand Mirrorwell");
        EXPECT_TRUE(viewer.ShownText().startsWith("Started        0       10:00:01\nRead error @   2048"));
    }));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{guide, guide, log}));
}

TEST_F(DocumentViewerTest, ADocumentTheOpenerTakesShowsNoViewer)
{
    Opener opener(true);
    const std::string guide = Write("hvsv.html", "<p>guide</p>");
    // A viewer would hold the call until closed: it is closed (and noted) if one shows.
    bool viewerShown = false;
    QTimer::singleShot(500, qApp, [&] {
        if (auto* viewer = qobject_cast<CDocumentViewer*>(QApplication::activeModalWidget())) {
            viewerShown = true;
            viewer->reject();
        }
    });
    controls::ShowDocument(guide, DocumentKind::Html);
    EXPECT_FALSE(viewerShown);
    EXPECT_EQ(controls::OpenViewerFor(guide), nullptr);
    EXPECT_EQ(opener.opened, std::vector<std::string>{guide});
    mwtest::Pump(600);
}

// The viewer may run as root over a user's folder: a link there in the log's place is not
// followed, and what cannot be read says so.
TEST_F(DocumentViewerTest, ALinkInTheDocumentsPlaceOrAMissingOneIsNotShown)
{
    Opener opener(false);
    const std::string secret = Write("secret", "the administrator's secret");
    const std::string log = (fs::path(m_folder.path().toStdString()) / "SectorVault.log").string();
    fs::create_symlink(secret, log);
    EXPECT_TRUE(ShowAndClose(log, DocumentKind::PlainText, [&](CDocumentViewer& viewer) {
        EXPECT_FALSE(viewer.IsShowingDocument());
        EXPECT_FALSE(viewer.ShownText().contains("secret"));
        EXPECT_EQ(viewer.ShownText(), QString::fromStdString(log + " cannot be read."));
    }));
    const std::string missing = (fs::path(m_folder.path().toStdString()) / "hvsv.html").string();
    EXPECT_TRUE(ShowAndClose(missing, DocumentKind::Html, [&](CDocumentViewer& viewer) {
        EXPECT_EQ(viewer.ShownText(), QString::fromStdString(missing + " cannot be read."));
    }));
}

}  // namespace
