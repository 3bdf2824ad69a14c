/*
 * Feeds hand-built PNG, GIF and ICO bytes to Image and checks the decoded size and frame count. An
 * icon file yields one frame per stored bitmap, and its size is that of the first frame. Bytes
 * that are empty, not a picture, or a truncated PNG are refused with runtime_error. A shell's
 * window icon takes every image given, and a button shows one image until that image is disposed.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <stdexcept>

#include "platform/toolkit/Button.h"
#include "platform/toolkit/Display.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/SWT.h"
#include "platform/toolkit/Shell.h"

namespace platform::toolkit {
namespace {

// Appends `value` as `bytes` little-endian bytes: 0x0102 with 2 gives 0x02 then 0x01.
void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A solid square run through Qt's own PNG encoder.
std::string pngBytes(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 255));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

// A one-pixel GIF89a: header, screen, two-colour table, image, LZW data.
std::string gifBytes() {
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,       // screen 1x1, global table of 2
        0xff, 0, 0, 0, 0, 0xff,                                     // red, blue
        0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0,                            // image descriptor
        2, 2, 0x44, 0x01, 0,                                        // LZW min size 2, data
        0x3b};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// An icon file holding 32-bit bitmaps of the given sizes.
std::string icoBytes(const std::vector<int>& sizes) {
    // Each body is a 40-byte bitmap info header, then the pixels, then an all-zero mask.
    std::vector<std::string> bodies;
    for (int s : sizes) {
        std::string body;
        putLE(body, 40, 4);
        putLE(body, s, 4);
        // The header height covers the colour rows plus the mask rows, so 2s.
        putLE(body, 2 * s, 4);  // colour rows plus mask rows
        putLE(body, 1, 2);
        putLE(body, 32, 2);
        for (int i = 0; i < 6; ++i) putLE(body, 0, 4);
        for (int p = 0; p < s * s; ++p) body += std::string("\x20\x40\xc0\xff", 4);  // BGRA
        // Mask rows are one bit per pixel padded to four bytes: s=16 and s=32 both give 4 bytes
        // per row.
        const int maskRow = ((s + 31) / 32) * 4;
        body += std::string(static_cast<std::size_t>(maskRow * s), '\0');
        bodies.push_back(body);
    }
    std::string out;
    putLE(out, 0, 2);
    putLE(out, 1, 2);
    putLE(out, static_cast<std::uint32_t>(sizes.size()), 2);
    // The bodies start after the 6-byte file header and one 16-byte entry per size; with two sizes
    // the first body is at 38.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Width and height take one byte each, so only the low eight bits are kept.
        out += static_cast<char>(sizes[i] & 0xff);
        out += static_cast<char>(sizes[i] & 0xff);
        out += '\0';
        out += '\0';
        putLE(out, 1, 2);
        putLE(out, 32, 2);
        putLE(out, static_cast<std::uint32_t>(bodies[i].size()), 4);
        putLE(out, offset, 4);
        offset += static_cast<std::uint32_t>(bodies[i].size());
    }
    for (const auto& b : bodies) out += b;
    return out;
}

TEST(ImageTest, DecodesPngGifAndIco) {
    Display display;
    struct Case { const char* name; std::string bytes; int size; std::size_t frames; };
    // For the icon the expected size is that of the first frame, 16, and both bitmaps count as
    // frames.
    for (const Case& c : std::vector<Case>{{"png", pngBytes(16), 16, 1},
                                           {"png32", pngBytes(32), 32, 1},
                                           {"gif", gifBytes(), 1, 1},
                                           {"ico", icoBytes({16, 32}), 16, 2}}) {
        Image image(&display, c.bytes);
        EXPECT_EQ(image.getWidth(), c.size) << c.name;
        EXPECT_EQ(image.getHeight(), c.size) << c.name;
        EXPECT_EQ(image.frames().size(), c.frames) << c.name;
    }
    Image ico(&display, icoBytes({16, 32}));
    EXPECT_EQ(ico.frames()[1].width(), 32);
    // Stored bytes 20 40 c0 ff in BGRA order read back as red c0, green 40, blue 20.
    EXPECT_EQ(ico.frames()[0].pixelColor(3, 3), QColor(0xc0, 0x40, 0x20)) << "BGRA pixels read back";
}

TEST(ImageTest, RefusesBytesThatAreNoPicture) {
    Display display;
    // Empty bytes, plain text, and the first 20 bytes of a valid PNG.
    for (const std::string& bad : {std::string(), std::string("not a picture at all"), pngBytes(16).substr(0, 20)})
        EXPECT_THROW(Image(&display, bad), std::runtime_error);
}

TEST(ImageTest, ShellTakesEveryPictureAsWindowIconAndButtonsShowOne) {
    Display display;
    Image ico(&display, icoBytes({16, 32}));
    Image png(&display, pngBytes(32));
    auto* shell = new Shell(&display);
    shell->setImages({&ico, &png});
    EXPECT_EQ(shell->getImages(), (std::vector<Image*>{&ico, &png}));
    EXPECT_FALSE(shell->handle()->windowIcon().isNull());
    // At least two icon sizes, from the icon's frames and the PNG.
    EXPECT_GE(shell->handle()->windowIcon().availableSizes().size(), 2);
    auto* button = new Button(shell, SWT::PUSH);
    button->setImage(&png);
    EXPECT_EQ(button->getImage(), &png);
    // Disposing the image the button still shows marks it disposed.
    png.dispose();
    EXPECT_TRUE(png.isDisposed());
}

}  // namespace
}  // namespace platform::toolkit
