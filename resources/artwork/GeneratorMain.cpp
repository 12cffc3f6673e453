// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time generator of the program's artwork.
//
//   mw_artwork_generator --source <file.cpp> [--png-dir <folder>]
//   mw_artwork_generator --hicolor-dir <folder> --icon-name <name>
//
// Draws every picture, bitmap, icon and animation frame (Artwork.cpp), encodes
// each as PNG and writes them as a C++ table that the resources library
// compiles in. With --png-dir it also writes each PNG as a file, for review.
// With --hicolor-dir it writes the application icon in the sizes of the
// desktop's icon theme, as <folder>/<n>x<n>/apps/<name>.png.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include "resources/artwork/Artwork.h"

namespace {

const char* KindName(EmbeddedKind kind) {
    switch (kind) {
        case EmbeddedKind::Picture:
            return "Picture";
        case EmbeddedKind::Bitmap:
            return "Bitmap";
        case EmbeddedKind::Icon:
            return "Icon";
        case EmbeddedKind::AnimationFrame:
            return "AnimationFrame";
    }
    return "Picture";
}

// The file name under which a resource is written for review.
QString ReviewFileName(const ArtworkItem& item) {
    switch (item.kind) {
        case EmbeddedKind::Picture:
            return QStringLiteral("picture_%1.png").arg(item.name.toLower());
        case EmbeddedKind::Bitmap:
            return QStringLiteral("bitmap_%1_%2.png").arg(item.id).arg(item.name);
        case EmbeddedKind::Icon:
            return QStringLiteral("icon_%1_%2_%3.png").arg(item.id).arg(item.name).arg(item.variant);
        case EmbeddedKind::AnimationFrame:
            return QStringLiteral("animation_%1_%2_%3.png").arg(item.id).arg(item.name).arg(item.variant, 2, 10, QChar('0'));
    }
    return {};
}

bool EncodePng(const QImage& image, QByteArray& png) {
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly)) {
        return false;
    }
    return image.save(&buffer, "PNG");
}

void WriteBytes(QTextStream& out, const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
        if (i % 24 == 23) {
            out << '\n';
        }
    }
}

int Fail(const QString& message) {
    std::fprintf(stderr, "mw_artwork_generator: %s\n", qPrintable(message));
    return EXIT_FAILURE;
}

// The application icon in every size of the hicolor theme.
int WriteThemeIcons(const QString& folder, const QString& name) {
    for (int size : kThemeIconSizes) {
        const QString sizeFolder = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(sizeFolder)) {
            return Fail(QStringLiteral("cannot create %1").arg(sizeFolder));
        }
        QByteArray png;
        QSaveFile file(QDir(sizeFolder).filePath(name + QStringLiteral(".png")));
        if (!EncodePng(RenderApplicationIcon(size), png) || !file.open(QIODevice::WriteOnly) ||
            file.write(png) != png.size() || !file.commit()) {
            return Fail(QStringLiteral("cannot write %1").arg(file.fileName()));
        }
    }
    return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing needs no screen; text needs the font database of a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    QString sourcePath;
    QString pngDir;
    QString hicolorDir;
    QString iconName;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--source") && i + 1 < args.size()) {
            sourcePath = args[++i];
        } else if (args[i] == QLatin1String("--png-dir") && i + 1 < args.size()) {
            pngDir = args[++i];
        } else if (args[i] == QLatin1String("--hicolor-dir") && i + 1 < args.size()) {
            hicolorDir = args[++i];
        } else if (args[i] == QLatin1String("--icon-name") && i + 1 < args.size()) {
            iconName = args[++i];
        } else {
            return Fail(QStringLiteral("unknown argument %1").arg(args[i]));
        }
    }
    if (!hicolorDir.isEmpty() && !iconName.isEmpty() && sourcePath.isEmpty()) {
        return WriteThemeIcons(hicolorDir, iconName);
    }
    if (sourcePath.isEmpty()) {
        return Fail(QStringLiteral("usage: mw_artwork_generator --source <file.cpp> [--png-dir <folder>]\n"
                                   "       mw_artwork_generator --hicolor-dir <folder> --icon-name <name>"));
    }
    if (!pngDir.isEmpty() && !QDir().mkpath(pngDir)) {
        return Fail(QStringLiteral("cannot create %1").arg(pngDir));
    }

    QSaveFile source(sourcePath);
    if (!source.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return Fail(QStringLiteral("cannot write %1").arg(sourcePath));
    }
    QTextStream out(&source);
    out << "// Generated by mw_artwork_generator from resources/artwork: do not edit.\n"
           "#include \"resources/EmbeddedArtwork.h\"\n\nnamespace {\n\n";

    const QList<ArtworkItem> items = RenderAllArtwork();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ArtworkItem& item = items[i];
        QByteArray png;
        if (item.image.isNull() || !EncodePng(item.image, png)) {
            return Fail(QStringLiteral("cannot encode %1").arg(ReviewFileName(item)));
        }
        if (!pngDir.isEmpty()) {
            QFile file(QDir(pngDir).filePath(ReviewFileName(item)));
            if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
                return Fail(QStringLiteral("cannot write %1").arg(file.fileName()));
            }
        }
        out << "const unsigned char kPng" << i << "[] = {\n";
        WriteBytes(out, png);
        out << "\n};\n\n";
    }

    out << "constexpr EmbeddedArtwork kArtwork[] = {\n";
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ArtworkItem& item = items[i];
        out << "    {EmbeddedKind::" << KindName(item.kind) << ", \"" << item.name << "\", " << item.id << ", "
            << item.variant << ", kPng" << i << ", sizeof kPng" << i << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const EmbeddedArtwork> EmbeddedArtworkTable() {\n    return kArtwork;\n}\n";
    out.flush();
    if (out.status() != QTextStream::Ok || !source.commit()) {
        return Fail(QStringLiteral("cannot write %1").arg(sourcePath));
    }
    return EXIT_SUCCESS;
}
