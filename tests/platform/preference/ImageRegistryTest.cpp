/*
 * Checks that ImageRegistry builds each registered image only on first request, returns the same
 * Image for a key from then on, and keeps its images until the display is disposed. It also checks
 * that a descriptor made from data builds a new image on every call and throws on bytes it cannot
 * decode. Finally it checks that JFaceResources returns message texts, falls back to the key
 * itself, and fills numbered placeholders in a single pass.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/preference/ImageRegistry.h"
#include "platform/preference/JFaceResources.h"
#include "platform/toolkit/Display.h"

namespace platform::preference {
namespace {

// Encodes a blue square of the given pixel size as PNG bytes in memory, so tests need no image
// files and can check width and height.
std::string png(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

// Counts the images it makes.
class CountingDescriptor : public ImageDescriptor {
public:
    explicit CountingDescriptor(std::string bytes) : ImageDescriptor(std::move(bytes), "counted") {}
    // Mutable because createImage is const, yet each call must be counted.
    mutable int made = 0;
    std::unique_ptr<platform::toolkit::Image> createImage(platform::toolkit::Display* display) const override {
        ++made;
        return ImageDescriptor::createImage(display);
    }
};

// put only records descriptors, and both counters stay 0 until a get. Two gets on one key decode
// once. Lookups are case-sensitive, and an unknown key gives nullptr.
TEST(ImageRegistryTest, ImageMadeOncePerKeyOnFirstRequest) {
    platform::toolkit::Display display;
    ImageRegistry registry(&display);
    auto soft = std::make_shared<CountingDescriptor>(png(16));
    auto large = std::make_shared<CountingDescriptor>(png(32));
    registry.put("soft16.png", soft);
    registry.put("soft32.png", large);
    EXPECT_EQ(soft->made + large->made, 0) << "registering decodes nothing";
    platform::toolkit::Image* first = registry.get("soft16.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.get("soft16.png"), first);
    EXPECT_EQ(soft->made, 1);
    EXPECT_EQ(large->made, 0);
    EXPECT_EQ(registry.get("soft32.png")->getWidth(), 32);
    EXPECT_EQ(registry.getDescriptor("soft16.png"), soft);
    EXPECT_EQ(registry.get("Soft16.png"), nullptr) << "keys match exactly";
    EXPECT_EQ(registry.getDescriptor("missing.png"), nullptr);

    // The image is still in the registry's keeping, and disposing the display disposes it.
    display.dispose();
    EXPECT_TRUE(first->isDisposed()) << "owned until the display goes";
}

TEST(ImageRegistryTest, DescriptorFromDataMakesNewImagesEachTime) {
    platform::toolkit::Display display;
    auto descriptor = ImageDescriptor::createFromData(png(16), "about16.png");
    EXPECT_EQ(descriptor->getName(), "about16.png");
    auto a = descriptor->createImage(&display);
    auto b = descriptor->createImage(&display);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getHeight(), 16);
    // A descriptor accepts any bytes when made, and the runtime_error only comes when createImage
    // tries to decode them.
    auto broken = ImageDescriptor::createFromData("garbage");
    EXPECT_THROW(broken->createImage(&display), std::runtime_error);
}

TEST(JFaceResourcesTest, TextsAndPlaceholders) {
    struct Case { std::string key, text; };
    for (const Case& c : std::vector<Case>{
             {"openBrowse", "&Browse..."},
             {"FileFieldEditor.errorMessage", "Value must be an existing file"},
             {"FileFieldEditor.errorMessage2", "Value must be an absolute path"},
             {"DirectoryFieldEditor.errorMessage", "Value must be an existing directory"},
             {"IntegerFieldEditor.errorMessageRange", "Value must be an Integer between {0} and {1}"},
             {"PreferenceDialog.saveErrorMessage", "A problem was encountered saving the page {0}."},
             {"no.such.key", "no.such.key"}})
        EXPECT_EQ(JFaceResources::getString(c.key), c.text);
    EXPECT_EQ(JFaceResources::format("IntegerFieldEditor.errorMessageRange", {"-1", "23"}),
              "Value must be an Integer between -1 and 23");
    // A "{0}" inside an argument stays literal, so the substituted text is not scanned again.
    EXPECT_EQ(JFaceResources::format("PreferenceDialog.saveErrorMessage", {"{0}"}),
              "A problem was encountered saving the page {0}.") << "arguments are not read again";
}

}  // namespace
}  // namespace platform::preference
