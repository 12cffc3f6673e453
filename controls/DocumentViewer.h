// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own small viewer of the user guide (HTML) and of a job log (plain text). A
// document goes to the desktop's opener first; where there is none, where it fails at once,
// and in a root run of nobody else's (where no browser should run as root), the document
// shows in this window instead.
//
//   controls::ShowDocument(controls::HelpFilePath(), controls::DocumentKind::Html);
//
// The window is modal while it is open and returns when the user closes it: a page, the
// main window or the progress page behind it waits. One window per document: asked again
// for the same one, the open window comes forward.
#include <QDialog>
#include <QString>

#include <cstddef>
#include <string>

class QPlainTextEdit;
class QTextBrowser;

namespace controls {

enum class DocumentKind {
    Html,       // the user guide
    PlainText,  // a job log
};

class CDocumentViewer final : public QDialog {
    Q_OBJECT
public:
    // A larger file is not shown (a job log of a very long run of bad sectors).
    static constexpr size_t kMaxBytes = 16u << 20;
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 540;

    CDocumentViewer(const std::string& path, DocumentKind kind, QWidget* parent = nullptr);

    const std::string& Path() const { return m_path; }
    // The text the window shows (the document's, or the line saying it cannot be read).
    QString ShownText() const;
    // Whether the document could be read.
    bool IsShowingDocument() const { return m_read; }

private:
    std::string m_path;
    QTextBrowser* m_html = nullptr;
    QPlainTextEdit* m_text = nullptr;
    bool m_read = false;
};

// Opens <path> with the desktop's opener or, where that does not work, in the viewer window
// (see above); returns when the document is open, in the viewer's case when its window has
// been closed.
void ShowDocument(const std::string& path, DocumentKind kind);
// The viewer window open for <path>; nullptr when none is.
CDocumentViewer* OpenViewerFor(const std::string& path);

}  // namespace controls
