// Sequential text files: a buffered writer for new (never existing) files and the
// screen, and a buffered line reader that can rewind to the start of its file.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cox {

class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // Create a file that must not exist yet. False when it exists or cannot be created.
    bool open_new(const std::string& name);
    // Open for writing after any old content, creating the file when missing.
    bool open_append(const std::string& name);
    // Write to an already open descriptor (1 for the screen); not closed by close().
    void attach(int fd);
    bool is_open() const { return fd_ >= 0; }

    void write(std::string_view s);
    void flush();
    void close();
    // True once any write to the file has failed.
    bool failed() const { return failed_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<char> buf_;
};

class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    bool open(const std::string& name);
    bool is_open() const { return fd_ >= 0; }
    void close();
    // Position at the first line again.
    void rewind();
    // Next line without its line end (LF, CR LF); false at the end of the file.
    bool next_line(std::string_view& line);
    // Lines returned by next_line since the file was opened or rewound.
    long long line_number() const { return lines_; }
    // Up to n raw bytes from the current position (those already buffered
    // first, then plain reads, so pipes work too); 0 at the end of the file.
    std::size_t read_bytes(char* dst, std::size_t n);

private:
    bool fill();
    int fd_ = -1;
    bool eof_ = false;
    std::vector<char> buf_;
    std::size_t beg_ = 0, end_ = 0;
    long long lines_ = 0;
};

}  // namespace cox
