// Sequential text files: a buffered writer for new (never existing) files and the
// screen, and a buffered line reader that can rewind to the start of its file.
// Both keep the first failure of the system (its errno) and the file's name for
// the message; a writer attempts nothing more once a write has failed. The
// reader holds at most kLineWindow bytes of a line (a sixteenth of it for a
// file smaller than that): a longer line comes in pieces, each cut after a
// blank or a comma, so no value is split unless one token is longer than the
// window.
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
    // The system's error number of the first failure (0 when it gave none).
    int error() const { return err_; }
    const std::string& name() const { return name_; }
    // True the first time it is asked after a failure: the failure is to be
    // reported now, and only once.
    bool report_failure() {
        if (!failed_ || reported_) return false;
        reported_ = true;
        return true;
    }

private:
    // Take fd as the open file: no failure yet, the buffer's room reserved.
    void adopt(int fd, bool owned, std::string name);
    void fail(int err);
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false, reported_ = false;
    int err_ = 0;
    std::string name_;
    std::vector<char> buf_;
};

// Bytes of one line a Reader holds at a time.
constexpr std::size_t kLineWindow = std::size_t(1) << 20;

class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    bool open(const std::string& name);
    bool is_open() const { return fd_ >= 0; }
    void close();
    // Position at the first line again. False when the file cannot be
    // repositioned (a pipe that has been read from: ESPIPE) or is not open; the
    // failure is then the reader's error(), and reads find nothing more.
    [[nodiscard]] bool rewind();
    // Next line without its line end (LF, CR LF); false at the end of the file
    // or after a failed read (error()). What is left of the line before it is
    // skipped, never stored. A line longer than kLineWindow comes as its first
    // piece; line_more gives the pieces that follow.
    bool next_line(std::string_view& line);
    // The next piece of the current line; false when the line has ended.
    bool line_more(std::string_view& line);
    // Lines returned by next_line since the file was opened or rewound.
    long long line_number() const { return lines_; }
    // Up to n raw bytes from the current position (those already buffered
    // first, then plain reads, so pipes work too); 0 at the end of the file.
    std::size_t read_bytes(char* dst, std::size_t n);

    // The system's error number of a failed read (0: none); a failed read
    // ends the reading as the end of the file would, and is never taken for it.
    int error() const { return err_; }
    const std::string& name() const { return name_; }
    // Bytes of a regular file when it was opened; 0 for anything else.
    std::size_t size_hint() const { return size_; }

private:
    // The state of a file read from its start.
    void restart();
    bool fill();
    bool take_piece(std::string_view& line);
    int fd_ = -1;
    bool eof_ = false;
    bool open_line_ = false;  // the last piece returned is not the end of its line
    bool at_start_ = true;    // nothing read since the file was opened or rewound
    int err_ = 0;
    std::size_t size_ = 0;
    std::string name_;
    std::vector<char> buf_;
    std::size_t beg_ = 0, end_ = 0;
    long long lines_ = 0;
};

}  // namespace cox
