#pragma once
// A file as the base64 body of a mail part, in lines of 76 characters, fed to
// curl in large pieces. curl's own encoder hands the transfer a few hundred
// bytes at a time, which costs a send per piece on a 27 MB message.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::cdo {

class Base64File {
public:
    // Opens the file now; false when it cannot be read.
    bool open(const std::string& path);
    ~Base64File();

    // The encoded length of the whole file, line breaks included.
    std::uint64_t encodedSize() const;

    // Callbacks for curl_mime_data_cb; `arg` is the Base64File.
    static std::size_t read(char* buffer, std::size_t size, std::size_t items, void* arg);
    static int seek(void* arg, std::int64_t offset, int origin);
    static void free(void* arg);

private:
    bool refill();

    int fd_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint64_t readBytes_ = 0;
    bool atEnd_ = false;
    std::vector<unsigned char> raw_;
    std::string encoded_;
    std::string pending_;
    std::size_t delivered_ = 0;  // of pending_
};

}  // namespace platform::cdo
