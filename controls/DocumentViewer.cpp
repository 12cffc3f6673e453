// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer window of the user guide and the job logs.
#include "controls/DocumentViewer.h"

#include "platform/RegularFile.h"
#include "platform/Shell.h"
#include "resources/StringTable.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace controls {
namespace {

constexpr int kStrClose = 20206;         // "&Close"
constexpr int kStrViewerTitle = 20207;   // "%1 - Halvorstrand Mirrorwell"
constexpr int kStrCannotRead = 20208;    // "%1 cannot be read."

QString Text(int id)
{
    return QString::fromStdString(LoadString(id));
}

// The viewers open now, newest last.
std::vector<QPointer<CDocumentViewer>>& OpenViewers()
{
    static std::vector<QPointer<CDocumentViewer>> viewers;
    viewers.erase(std::remove_if(viewers.begin(), viewers.end(), [](const auto& v) { return v.isNull(); }),
                  viewers.end());
    return viewers;
}

}  // namespace

CDocumentViewer::CDocumentViewer(const std::string& path, DocumentKind kind, QWidget* parent)
    : QDialog(parent), m_path(path)
{
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    setWindowTitle(Text(kStrViewerTitle).arg(name));
    setWindowModality(Qt::ApplicationModal);
    resize(kWidth, kHeight);

    // A document the program did not make may lie in the user's folder: a link put in its
    // place is not followed (the viewer may run as root).
    const platform::RegularFileContent content = platform::ReadRegularFile(path, kMaxBytes, false);
    m_read = content.result == platform::RegularFileRead::Read;
    const QString shown = m_read ? QString::fromUtf8(content.bytes.data(), static_cast<qsizetype>(content.bytes.size()))
                                 : Text(kStrCannotRead).arg(QString::fromStdString(path));

    auto* layout = new QVBoxLayout(this);
    if (kind == DocumentKind::Html && m_read) {
        m_html = new QTextBrowser(this);
        // Links lead nowhere outside the guide: nothing is started from here.
        m_html->setOpenLinks(false);
        m_html->setOpenExternalLinks(false);
        m_html->setHtml(shown);
        layout->addWidget(m_html);
    } else {
        m_text = new QPlainTextEdit(this);
        m_text->setReadOnly(true);
        m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_text->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
        m_text->setPlainText(shown);
        layout->addWidget(m_text);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(Text(kStrClose), QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString CDocumentViewer::ShownText() const
{
    return m_html ? m_html->toPlainText() : m_text->toPlainText();
}

void ShowDocument(const std::string& path, DocumentKind kind)
{
    if (platform::OpenDocument(path))
        return;
    if (CDocumentViewer* open = OpenViewerFor(path)) {
        open->raise();
        open->activateWindow();
        return;
    }
    CDocumentViewer viewer(path, kind);
    OpenViewers().emplace_back(&viewer);
    viewer.exec();
}

CDocumentViewer* OpenViewerFor(const std::string& path)
{
    for (const auto& viewer : OpenViewers()) {
        if (viewer->Path() == path)
            return viewer.data();
    }
    return nullptr;
}

}  // namespace controls
