// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/gui/GuiTest.h"

#include "tests/support/gui/GuiTestInternal.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace mwtest {
namespace {

// Drives real Qt widgets the way a user would and measures what they paint. The input helpers use
// WindowFor to turn a widget and a point into a window and window coordinates, send QTest events
// there and then let pending events run. WhenModal starts a polling timer and registers it in a
// shared set; DropPendingWaits empties that set and remembers that something was left in it. The
// ink helpers find pixels that differ from a background, and TextRenders uses them to tell real
// glyphs from boxes.
constexpr int kModalPollMs = 10;

// (-1, -1) means that no position was given and selects the centre, so that exact point cannot be
// asked for.
QPoint PointIn(const QWidget* widget, QPoint pos)
{
    return pos == QPoint(-1, -1) ? widget->rect().center() : pos;
}

// The window the widget lies in and the point in that window's coordinates.
QWindow* WindowFor(QWidget* widget, QPoint pos, QPoint* windowPoint)
{
    if (!widget) {
        // ADD_FAILURE records the failure but does not stop the test, so callers must still check
        // for a null window.
        ADD_FAILURE() << "no widget to act on";
        return nullptr;
    }
    QWidget* top = widget->window();
    QWindow* handle = top->windowHandle();
    if (!handle || !top->isVisible()) {
        ADD_FAILURE() << "the window of " << widget->objectName().toStdString() << " is not shown";
        return nullptr;
    }
    *windowPoint = widget->mapTo(top, PointIn(widget, pos));
    return handle;
}

// WhenModal waits that have not run yet; a test that ends with one pending fails the run.
std::set<QTimer*>& PendingWaits()
{
    static std::set<QTimer*> pending;
    return pending;
}

// Once set it stays set for the rest of the run, whichever test left the wait behind.
bool g_strayWaits = false;

}  // namespace

void Click(QWidget* widget, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    QPoint at;
    if (QWindow* window = WindowFor(widget, pos, &at)) {
        // The move comes first so that the widget under the point sees the mouse arrive before the
        // button goes down.
        QTest::mouseMove(window, at);
        QTest::mouseClick(window, button, modifiers, at);
        QCoreApplication::processEvents();
    }
}

void DoubleClick(QWidget* widget, QPoint pos)
{
    QPoint at;
    if (QWindow* window = WindowFor(widget, pos, &at)) {
        QTest::mouseMove(window, at);
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
}

void MoveMouse(QWidget* widget, QPoint pos)
{
    QPoint at;
    if (QWindow* window = WindowFor(widget, pos, &at)) {
        QTest::mouseMove(window, at);
        QCoreApplication::processEvents();
    }
}

void PressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QPoint unused;
    // Only the window and its shown check matter here; the point is computed but not used.
    if (QWindow* handle = WindowFor(window, {}, &unused)) {
        QTest::keyClick(handle, key, modifiers);
        QCoreApplication::processEvents();
    }
}

void TypeText(QWidget* window, const QString& text)
{
    QPoint unused;
    QWindow* handle = WindowFor(window, {}, &unused);
    if (!handle)
        return;
    for (const QChar c : text) {
        // Sends one Latin-1 character at a time, so the text must hold nothing outside Latin-1.
        QTest::keyClick(handle, c.toLatin1());
        // Lets the window react to each character before the next one arrives.
        QCoreApplication::processEvents();
    }
}

void ShowActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        ADD_FAILURE() << "window " << window->windowTitle().toStdString() << " never became active";
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

void Pump(int ms)
{
    // Zero runs just the events that are already waiting; a positive time keeps the event loop
    // going for that long.
    if (ms <= 0)
        QCoreApplication::processEvents();
    else
        QTest::qWait(ms);
}

void WhenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action,
               int timeoutMs)
{
    // WhenModal returns at once and the timer fires later, possibly inside a dialog's own event
    // loop, so it belongs to the application and not to the caller.
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    PendingWaits().insert(poll);
    // Runs inside the timer's own timeout signal, so the timer may only be deleted later.
    const auto finish = [poll] {
        poll->stop();
        PendingWaits().erase(poll);
        poll->deleteLater();
    };
    // Everything is captured by value because the caller's arguments are gone when the timer
    // fires.
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && match(modal)) {
            // Must come before the action: the action may run a nested event loop, in which a live
            // timer would match again and start the action a second time.
            finish();
            action(modal);
            return;
        }
        if (started->elapsed() < timeoutMs)
            return;
        finish();
        ADD_FAILURE() << "no expected modal window appeared within " << timeoutMs << " ms";
        // A dialog is rejected so that its modal run returns; other modal windows are just closed.
        // With no modal window the cast gives null and neither branch runs.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else if (modal)
            modal->close();
    });
    poll->start(kModalPollMs);
}

QImage Grab(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString SaveForReview(QWidget* widget, const QString& name)
{
    // The environment variable wins over the folder compiled in under the same name.
    QString folder = qEnvironmentVariable("MW_REVIEW_DIR", QStringLiteral(MW_REVIEW_DIR));
    // Outside a running test there is no test info, and the picture goes straight into the folder.
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        folder += QLatin1Char('/') + QString::fromUtf8(test->test_suite_name());
    if (!QDir().mkpath(folder))
        return QString();
    QString fileName = name;
    // Keeps separators and other odd characters out of the file name: "Main window: 2/3" becomes
    // "Main_window__2_3". Names that differ only in such characters share one file.
    fileName.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    const QString path = folder + QLatin1Char('/') + fileName + QStringLiteral(".png");
    return Grab(widget).save(path, "PNG") ? path : QString();
}

QColor PixelAt(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

namespace {

bool IsInk(QRgb pixel, const QColor& background, int tolerance)
{
    // The tolerance itself still counts as background: against white with 48, a channel value of
    // 207 is background and 206 is ink.
    return std::abs(qRed(pixel) - background.red()) > tolerance ||
           std::abs(qGreen(pixel) - background.green()) > tolerance ||
           std::abs(qBlue(pixel) - background.blue()) > tolerance;
}

}  // namespace

int CountInk(const QImage& image, const QRect& area, const QColor& background, int tolerance)
{
    // Clipping keeps every pixel read inside the image. An area wholly outside gives an empty
    // rectangle, and the loops do not run.
    const QRect inside = area.intersected(image.rect());
    int ink = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ink += IsInk(image.pixel(x, y), background, tolerance) ? 1 : 0;
    return ink;
}

QRect InkBounds(const QImage& image, const QRect& area, const QColor& background, int tolerance)
{
    const QRect inside = area.intersected(image.rect());
    // Starts empty, and uniting an empty rectangle with a pixel gives just that pixel.
    QRect bounds;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (IsInk(image.pixel(x, y), background, tolerance))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

namespace internal {

bool TextRenders(QString* why)
{
    if (QFontDatabase::families().isEmpty()) {
        *why = QStringLiteral("no font is installed (install fonts-dejavu-core)");
        return false;
    }
    const QFont font = QApplication::font();
    const auto render = [&font](const QString& text) {
        QImage image(240, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
        return image;
    };
    const QImage narrow = render(QStringLiteral("iiiiiiii"));
    const QImage wide = render(QStringLiteral("WWWWWWWW"));
    // Compares painted ink, not font metrics. If the W row is 100 pixels wide, the i row passes up
    // to 50 and is refused from 51.
    const QRect narrowInk = InkBounds(narrow, narrow.rect(), Qt::white);
    const QRect wideInk = InkBounds(wide, wide.rect(), Qt::white);
    // Must come before the width comparison, which two blank images would pass as 0 against 0.
    if (wideInk.isEmpty()) {
        *why = QStringLiteral("text renders without ink");
        return false;
    }
    // Missing glyphs are all drawn as the same box; real glyphs differ in width.
    if (narrowInk.width() * 2 > wideInk.width()) {
        *why = QStringLiteral("every glyph has the same width: the font draws boxes, not letters");
        return false;
    }
    if (!QFontInfo(font).family().contains(QStringLiteral("DejaVu")))
        std::fprintf(stderr, "warning: the dialog font is drawn with %s, not DejaVu Sans\n",
                     qPrintable(QFontInfo(font).family()));
    return true;
}

void DropPendingWaits(const char* testName)
{
    // The timers belong to the application, so a wait left over would go on polling during the
    // next test and could act on its dialogs or call into locals that no longer exist.
    for (QTimer* poll : PendingWaits()) {
        std::fprintf(stderr, "error: %s ended while a modal-dialog wait it set up had not run\n",
                     testName);
        poll->stop();
        poll->deleteLater();
        g_strayWaits = true;
    }
    // Cleared after the loop, as erasing inside it would invalidate the iteration.
    PendingWaits().clear();
}

bool HadStrayWaits()
{
    return g_strayWaits;
}

}  // namespace internal
}  // namespace mwtest
