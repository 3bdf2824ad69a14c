/*
 * Checks that the image manager, built over a fresh display for each test, registers twelve
 * embedded images under fixed keys. It also checks that the manager decodes each image from the Qt
 * resource bundle at its expected size, caches decoded images so repeated lookups share one
 * object, and lets the display dispose them. The table lists every resource in registration order,
 * with the format its leading bytes must show and the edge length the decoded image must have.
 * embeddedBytes reads each raw resource apart from the manager, so file signatures are checked
 * separately from decoding.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <memory>

#include "pelmora/config/ImageManager.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Image.h"

namespace pelmora::config {
namespace {

// One expected resource: its key, the format its header bytes are checked against, and its decoded
// width and height in pixels, which are always equal here.
struct Embedded {
    const char* name;
    const char* format;  // by the file's own signature
    int size;
};

// Order matters: RegistersTheTwelveFilesInOrder compares this table index by index with
// ImageManager::names().
const Embedded table[] = {
    {"soft32.ico", "ico", 16 /* its first picture */}, {"soft16.png", "png", 16},
    {"soft32.png", "png", 32},          {"about16.png", "png", 16},
    {"zip16.gif", "gif", 16},           {"schedule16.png", "png", 16},
    {"showApp16.png", "png", 16},       {"exit16.png", "png", 16},
    {"goDown16.png", "png", 16},        {"home16.png", "png", 16},
    {"preferencesSystem16.png", "png", 16}, {"applicationsSystem16.png", "png", 16},
};

// Returns an empty string when the resource cannot be opened, which the size assertion in
// EachFileIsItsFormatAndSize then reports as a failure.
std::string embeddedBytes(const std::string& name) {
    QFile file(QString::fromStdString(":/images/" + name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

class ImageManagerTest : public ::testing::Test {
protected:
    // The display is disposed while the manager still exists. ImagesAreDisposedWithTheDisplay has
    // already disposed it once by then, so a second dispose must do no harm.
    void TearDown() override {
        display->dispose();
        manager.reset();
    }
    std::unique_ptr<platform::toolkit::Display> display = std::make_unique<platform::toolkit::Display>();
    // Declared after display, so it is built with a live display pointer. Constructing it is what
    // sets the static instance and registry that the first test checks.
    std::unique_ptr<ImageManager> manager = std::make_unique<ImageManager>(display.get());
};

TEST_F(ImageManagerTest, RegistersTheTwelveFilesInOrder) {
    EXPECT_EQ(ImageManager::instance, manager.get());
    ASSERT_NE(ImageManager::registry, nullptr);
    ASSERT_EQ(ImageManager::names().size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(ImageManager::names()[i], table[i].name);
        auto descriptor = manager->getImageDescriptor(table[i].name);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->getName(), table[i].name);
    }
}

TEST_F(ImageManagerTest, EachFileIsItsFormatAndSize) {
    for (const Embedded& image : table) {
        SCOPED_TRACE(image.name);
        const std::string bytes = embeddedBytes(image.name);
        // Guards the fixed-offset reads below, and fails at once when embeddedBytes found nothing.
        ASSERT_GT(bytes.size(), 26u);
        const std::string format = image.format;
        if (format == "png") {
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            EXPECT_EQ(bytes[25], 6);  // colour type: RGBA
        } else if (format == "gif") {
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        } else {
            EXPECT_EQ(bytes.substr(0, 6), std::string("\0\0\1\0\2\0", 6));  // an icon file of two images
            // Offsets 6 and 22 lie sixteen bytes apart, one entry per image, and must hold 16 and
            // 32, the two sizes TheIconKeepsBothSizes finds among the decoded frames.
            EXPECT_EQ(bytes[6], 16);
            EXPECT_EQ(bytes[22], 32);
            EXPECT_EQ(bytes[12], 8);  // bits per pixel: 256 colours
            EXPECT_EQ(bytes[28], 8);
        }
        // The decoded size must match the table. For the icon that is 16, its first picture, even
        // though the file also holds a 32-pixel one.
        platform::toolkit::Image* decoded = manager->getImage(image.name);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->getWidth(), image.size);
        EXPECT_EQ(decoded->getHeight(), image.size);
    }
}

TEST_F(ImageManagerTest, TheIconKeepsBothSizes) {
    platform::toolkit::Image* icon = manager->getImage("soft32.ico");
    ASSERT_NE(icon, nullptr);
    std::vector<int> sizes;
    // Sorting makes the check independent of the order in which the frames are stored.
    for (const QImage& frame : icon->frames()) sizes.push_back(frame.width());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
}

TEST_F(ImageManagerTest, AnImageIsMadeOnceAndShared) {
    platform::toolkit::Image* first = manager->getImage("zip16.gif");
    // The same key yields the very same pointer, while a different key yields a different object.
    EXPECT_EQ(manager->getImage("zip16.gif"), first);
    EXPECT_NE(manager->getImage("soft16.png"), first);
}

TEST_F(ImageManagerTest, UnknownKeysGiveNothing) {
    // A different case, a missing extension and the empty key all miss, so lookup is by exact key.
    for (const char* key : {"missing.png", "Soft16.png", "soft16", ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(manager->getImage(key), nullptr);
        EXPECT_EQ(manager->getImageDescriptor(key), nullptr);
    }
}

TEST_F(ImageManagerTest, ImagesAreDisposedWithTheDisplay) {
    platform::toolkit::Image* image = manager->getImage("home16.png");
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->isDisposed());
    // Disposing the display alone, without touching the manager, must dispose the image the
    // manager handed out.
    display->dispose();
    EXPECT_TRUE(image->isDisposed());
}

}  // namespace
}  // namespace pelmora::config
