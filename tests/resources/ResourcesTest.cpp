// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include "resources/Resources.h"

namespace {

struct NamedSize {
    const char* name;
    int width;
    int height;
};

// Every picture the markup texts name, at the size the layouts are built for.
const NamedSize kPictures[] = {
    {"res://mainimage_png", 741, 78},
    {"res://HELP_PNG", 16, 16},
    {"res://ARROW_PNG", 16, 16},
    {"res://1_png", 215, 417},
    {"res://2_png", 215, 417},
    {"res://3_png", 215, 417},
    {"res://4_png", 215, 417},
    {"res://main_bk_i_png", 228, 202},
    {"res://Clone_Drive_1_png", 228, 202},
    {"res://CreateImage_1_png", 228, 202},
    {"res://Restore_image_1_png", 228, 202},
    {"res://Surface_Scan_1_png", 228, 202},
    {"res://set_1_png", 228, 202},
    {"res://BACKUP_PNG", 80, 80},
};

struct NumberedSize {
    int id;
    int width;
    int height;
};

// The ids 173 to 182 form five pairs, the normal button face on the odd id and the focused one on
// the even id after it. A test below relies on that order.
const NumberedSize kBitmaps[] = {
    {173, 343, 68}, {174, 343, 68}, {175, 343, 68}, {176, 343, 68}, {177, 343, 68}, {178, 343, 68},
    {179, 343, 68}, {180, 343, 68}, {181, 343, 68}, {182, 343, 68}, {198, 48, 48},  {199, 48, 48},
    {200, 400, 275}, {2022, 16, 16}, {2023, 16, 16}, {2024, 16, 16},
};

constexpr QRgb kMagenta = 0xFF00FF;
constexpr QRgb kWhite = 0xFFFFFF;

QRgb Rgb(const QImage& image, int x, int y) {
    // The mask drops the alpha byte, so an opaque magenta pixel, 0xFFFF00FF, compares equal to
    // kMagenta.
    return image.pixel(x, y) & 0xFFFFFFu;
}

TEST(ResourcePicture, EveryNamedPictureHasItsSize) {
    for (const NamedSize& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        const QImage image = ResourcePicture(QString::fromLatin1(picture.name));
        // A missing picture ends the test here, since a null image has no size worth comparing. A
        // wrong size is only noted and the loop goes on to the next picture.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), picture.width);
        EXPECT_EQ(image.height(), picture.height);
    }
    // The loop cannot notice a picture that is missing from kPictures, but the count can: a
    // fifteenth resource name fails here until the table gets its line.
    EXPECT_EQ(ResourcePictureNames().size(), static_cast<qsizetype>(std::size(kPictures)));
}

TEST(ResourcePicture, NameIgnoresCaseAndPrefix) {
    const QImage reference = ResourcePicture(QStringLiteral("res://mainimage_png"));
    ASSERT_FALSE(reference.isNull());
    // The first two spellings have no prefix and the last two have it in other cases, and all of
    // them must give the same pixels as the reference.
    for (const char* spelling : {"MAINIMAGE_PNG", "mainimage_png", "RES://MainImage_Png", "Res://MAINIMAGE_PNG"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(ResourcePicture(QString::fromLatin1(spelling)), reference);
    }
    // Distinct names are distinct pictures.
    EXPECT_NE(ResourcePicture(QStringLiteral("res://1_png")), ResourcePicture(QStringLiteral("res://4_png")));
}

TEST(ResourcePicture, UnknownNameGivesNullImage) {
    // Near misses of real names: the prefix alone, a name without its ending, a dot in place of
    // the underscore, a doubled prefix (it may be removed only once), and the number after 4_png.
    for (const char* name : {"", "res://", "res://nothing_png", "MAINIMAGE", "mainimage.png", "res://res://mainimage_png",
                             "5_PNG"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ResourcePicture(QString::fromLatin1(name)).isNull());
    }
}

TEST(ResourceBitmap, EveryNumberedBitmapHasItsSize) {
    for (const NumberedSize& bitmap : kBitmaps) {
        SCOPED_TRACE(bitmap.id);
        const QImage image = ResourceBitmap(bitmap.id);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), bitmap.width);
        EXPECT_EQ(image.height(), bitmap.height);
    }
    // These ids lie just outside the known ones: 172 and 183 around 173 to 182, 2021 and 2025
    // around 2022 to 2024. 201 follows the splash and is an icon id in a later test, so it also
    // shows that icons and bitmaps are looked up apart.
    for (int id : {0, 172, 183, 201, 2021, 2025}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ResourceBitmap(id).isNull());
    }
}

TEST(ResourceBitmap, ButtonFacesAreOpaqueAndDifferBetweenNormalAndFocused) {
    // Steps by two through the pairs: 173 with 174, then 175 with 176, up to 181 with 182.
    for (int normal = 173; normal <= 181; normal += 2) {
        SCOPED_TRACE(normal);
        const QImage face = ResourceBitmap(normal);
        const QImage focused = ResourceBitmap(normal + 1);
        EXPECT_FALSE(face.hasAlphaChannel());
        EXPECT_FALSE(focused.hasAlphaChannel());
        EXPECT_NE(face, focused);
    }
}

TEST(ResourceBitmap, SplashIsMagentaExactlyWhereTransparent) {
    // The splash is 400 by 275 pixels, so its last column is 399 and its last row 274.
    const QImage splash = ResourceBitmap(200);
    ASSERT_FALSE(splash.isNull());
    // Outside the shape: the corners, and above the card beside the disc.
    for (const QPoint corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 274), QPoint(399, 274), QPoint(300, 10)}) {
        SCOPED_TRACE(QStringLiteral("(%1, %2)").arg(corner.x()).arg(corner.y()).toStdString());
        EXPECT_EQ(Rgb(splash, corner.x(), corner.y()), kMagenta);
    }
    // Inside: the centre and the status text area carry no key colour at all.
    for (int y = 60; y < 250; ++y) {
        for (int x = 40; x < 360; ++x) {
            // The assertion stops at the first bad pixel. The area has 190 rows of 320 pixels, and
            // a wrong picture would otherwise report up to 60800 failures.
            ASSERT_NE(Rgb(splash, x, y), kMagenta) << "at " << x << ", " << y;
        }
    }
    // No pixel is a blend of the key with the picture: such a fringe would show
    // as a pink outline around the colour-keyed window.
    for (int y = 0; y < splash.height(); ++y) {
        for (int x = 0; x < splash.width(); ++x) {
            const QRgb pixel = Rgb(splash, x, y);
            // The exact key colour must be skipped first, because its red and blue of 255 and
            // green of 0 would also meet the pinkish test below.
            if (pixel == kMagenta) {
                continue;
            }
            // An even mix of magenta and a mid grey of 128 gives about 191, 64, 191, which passes
            // all three limits and is reported as a fringe.
            const bool pinkish = qRed(pixel) > 180 && qBlue(pixel) > 180 && qGreen(pixel) < 100;
            ASSERT_FALSE(pinkish) << "fringe at " << x << ", " << y;
        }
    }
}

TEST(ResourceBitmap, LogIconsStandOnPureWhite) {
    for (int id : {2022, 2023, 2024}) {
        SCOPED_TRACE(id);
        const QImage icon = ResourceBitmap(id);
        ASSERT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.hasAlphaChannel());
        for (const QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)}) {
            EXPECT_EQ(Rgb(icon, corner.x(), corner.y()), kWhite);
        }
        // The symbol itself must not be keyed away: no pure white near the centre.
        for (int y = 4; y < 12; ++y) {
            // Together with the outer loop this covers the middle 8 by 8 pixels of the 16 by 16
            // icon, from 4 to 11 each way.
            for (int x = 4; x < 12; ++x) {
                EXPECT_NE(Rgb(icon, x, y), kWhite) << "at " << x << ", " << y;
            }
        }
    }
    // The three kinds are told apart.
    EXPECT_NE(ResourceBitmap(2022), ResourceBitmap(2023));
    EXPECT_NE(ResourceBitmap(2023), ResourceBitmap(2024));
}

TEST(ResourceIcon, NumberedIconsCarrySmallAndLargeSizes) {
    for (int id : {128, 197, 201}) {
        SCOPED_TRACE(id);
        const QIcon icon = ResourceIcon(id);
        ASSERT_FALSE(icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        for (int edge : {16, 32, 48}) {
            EXPECT_TRUE(sizes.contains(QSize(edge, edge))) << edge;
        }
        // QIcon can hand out a smaller pixmap than the one asked for, so the size that comes back
        // is checked too, not just the list of available sizes.
        EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
    }
    EXPECT_TRUE(ResourceIcon(129).isNull());
}

TEST(ResourceAnimation, WaitAnimationTurns) {
    const AnimationResource wait = ResourceAnimation(111);
    // At least two frames are needed for the loop below: a single frame would be compared with
    // itself and fail for the wrong reason.
    ASSERT_GE(wait.frames.size(), 2);
    EXPECT_GT(wait.frameIntervalMs, 0);
    for (qsizetype i = 0; i < wait.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(wait.frames[i].isNull());
        EXPECT_EQ(wait.frames[i].size(), wait.frames[0].size());
        // The remainder brings the last frame round to the first, so the picture also has to
        // change where the animation starts over. With 8 frames, frame 7 is compared with frame 0.
        EXPECT_NE(wait.frames[i], wait.frames[(i + 1) % wait.frames.size()]);
    }
    // An unknown id gives an empty animation with an interval of 0, so a caller can tell it by
    // either value.
    const AnimationResource none = ResourceAnimation(112);
    EXPECT_TRUE(none.frames.isEmpty());
    EXPECT_EQ(none.frameIntervalMs, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QGuiApplication is constructed, so the variable must be
    // set before that. A display or a platform that the environment already names is left as it
    // is.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The application object must exist before the tests run, because the icon test makes pixmaps
    // and Qt needs a QGuiApplication for them.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
