// SPDX-License-Identifier: GPL-3.0-or-later
// The splash screen: picture, progress bar and "Initializing..." for a few seconds.
#include "shell/SplashScreen.h"

#include "controls/BitmapStatic.h"
#include "controls/UiStrings.h"
#include "resources/Resources.h"
#include "shell/MirrorwellApp.h"
#include "shell/ShellStrings.h"

#include <QBitmap>
#include <QPainter>
#include <QProgressBar>
#include <QRegion>

#include <algorithm>

using controls::ControlKind;
using controls::DluRect;

namespace {

constexpr int kProgressStart = 10;
constexpr double kProgressSpeedUp = 1.2;
constexpr int kMaxDots = 4;
constexpr int kUiFontSize = 11;
constexpr int kUiFontWeight = 700;
const char kInitializing[] = "Initializing";

// Dots after "Initializing" at the next tick; shared by every splash of the process.
int g_dotCounter = 1;

controls::DialogTemplate SplashTemplate()
{
    controls::DialogTemplate dialog;
    dialog.id = CSplashScreen::IDD;
    dialog.width = 267;
    dialog.height = 170;
    dialog.font.family = "MS Sans Serif";
    dialog.frame = 0;
    dialog.controls = {
        {.id = CSplashScreen::kPictureId, .kind = ControlKind::BitmapStatic, .rect = DluRect{0, 0, 267, 170},
         .resource = ResourceId::kBitmapSplash},
        {.id = CSplashScreen::kProgressId, .kind = ControlKind::ProgressBar, .rect = DluRect{171, 153, 80, 6},
         .style = controls::kSmooth},
    };
    return dialog;
}

// The pixels of <picture> that are not <key>, as a region.
QRegion OpaqueRegion(const QImage& picture, const QColor& key)
{
    // A mask made "in" the key colour: QBitmap reads the set bits of a plain mono image as
    // its background, so the key pixels end up outside the region.
    const QImage keyPixels = picture.createMaskFromColor(key.rgb(), Qt::MaskInColor);
    return QRegion(QBitmap::fromImage(keyPixels));
}

}  // namespace

// The splash picture with the status text drawn over it.
class CSplashPicture : public CBitmapStatic {
public:
    using CBitmapStatic::CBitmapStatic;

    void SetStatusText(const QString& text)
    {
        m_text = text;
        update(CSplashScreen::StatusTextRect());
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The picture under the text is painted again first, which erases the old text.
        CBitmapStatic::paintEvent(event);
        QPainter painter(this);
        painter.setFont(TheApp().MakeUiFont(kUiFontSize, kUiFontWeight));
        painter.setPen(Qt::black);
        painter.drawText(CSplashScreen::StatusTextRect(), Qt::AlignLeft | Qt::AlignTop, m_text);
    }

private:
    QString m_text;
};

CSplashScreen::CSplashScreen(QWidget* parent, int durationMs, int stepIntervalMs)
    : CXTMYDiaolg(SplashTemplate(), parent),
      m_baseStatusText(QString::fromLatin1(kInitializing)),
      m_durationMs(durationMs),
      m_stepIntervalMs(stepIntervalMs)
{
    SetIgnoreEnterAndEsc(true);
    ReplaceControl(kPictureId, new CSplashPicture(this))->SetBitmapId(ResourceId::kBitmapSplash);
}

QRect CSplashScreen::StatusTextRect()
{
    return QRect(QPoint(260, 228), QPoint(673, 248) - QPoint(1, 1));
}

QProgressBar* CSplashScreen::ProgressBar() const
{
    return FindControl<QProgressBar>(kProgressId);
}

void CSplashScreen::OnInitDialog()
{
    CXTMYDiaolg::OnInitDialog();
    setWindowTitle(controls::LoadUiString(shellstr::kApplicationTitle));

    // The window takes the picture's size and shape: its magenta pixels are cut out.
    const QImage picture = ResourceBitmap(ResourceId::kBitmapSplash);
    if (!picture.isNull()) {
        setFixedSize(picture.size());
        if (QWidget* shown = GetDlgItem(kPictureId))
            shown->setGeometry(QRect(QPoint(0, 0), picture.size()));
        setMask(OpaqueRegion(picture, QColor(QRgb(ResourceId::kSplashKeyColor))));
    }
    CenterWindow();

    m_baseStatusText = QString::fromLatin1(kInitializing);
    m_statusText = m_baseStatusText;
    SetTimer(kEndTimer, m_durationMs);

    if (QProgressBar* bar = ProgressBar()) {
        bar->setValue(kProgressStart);
        bar->setRange(0, m_durationMs);
    }
    DrawStatusText();
    SetTimer(kProgressTimer, m_stepIntervalMs);
    SetTimer(kDotsTimer, kDotsPeriodMs);
    SetTimer(kDrawTimer, kDrawPeriodMs);
}

void CSplashScreen::OnTimer(int timerId)
{
    switch (timerId) {
    case kEndTimer:
        for (int timer : {kEndTimer, kProgressTimer, kDotsTimer, kDrawTimer})
            KillTimer(timer);
        EndDialog(controls::IDOK);
        break;
    case kProgressTimer:
        if (QProgressBar* bar = ProgressBar()) {
            // The bar keeps within its range, as a progress control does.
            const int step = static_cast<int>(m_stepIntervalMs * kProgressSpeedUp);
            bar->setValue(std::min(bar->value() + step, bar->maximum()));
        }
        break;
    case kDotsTimer:
        m_statusText = m_baseStatusText + QString(g_dotCounter, QLatin1Char('.'));
        if (++g_dotCounter > kMaxDots)
            g_dotCounter = 0;
        break;
    case kDrawTimer:
        DrawStatusText();
        break;
    default:
        CXTMYDiaolg::OnTimer(timerId);
        break;
    }
}

void CSplashScreen::DrawStatusText()
{
    if (auto* picture = dynamic_cast<CSplashPicture*>(GetDlgItem(kPictureId)))
        picture->SetStatusText(m_statusText);
}
