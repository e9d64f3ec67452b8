// Sequential text files: a buffered writer for new (never existing) files and the
// screen, and a buffered line reader that can rewind to the start of its file.
// A file written under a temporary name gets its own name only when it is
// complete, by a link that never replaces a file. Every file a writer opens is
// known to the stop signals' handler (signals.h) until it is closed.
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

// Which file an open descriptor is: its device and inode. Unknown for a closed
// file, the screen, and a character device (a terminal, /dev/null), which may
// serve as several files of a run without harm.
struct FileId {
    unsigned long long dev = 0, ino = 0;
    bool known = false;
    bool same(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};
FileId file_id(int fd);
FileId file_id(const std::string& name);  // the file the name leads to now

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
    // The same as open_new, the writes going to a new file beside it,
    // "<name>.<process id>.tmp", until commit() links it to its own name. False
    // when the name exists or the temporary file cannot be created.
    bool open_staged(const std::string& name);
    // A staged file complete: closed, then linked to its name and the temporary
    // name removed. After a failed write (failed()) the file is removed instead.
    // Returns 0, or the system's error number of a failed link (the name was
    // taken meanwhile: EEXIST), the file then kept under temp_name().
    int commit();
    const std::string& temp_name() const { return temp_; }
    // Write to an already open descriptor (1 for the screen); not closed by close().
    void attach(int fd);
    bool is_open() const { return fd_ >= 0; }

    void write(std::string_view s);
    void flush();
    // Close the file; a staged file not committed is removed.
    void close();
    // True once any write to the file has failed.
    bool failed() const { return failed_; }
    // The system's error number of the first failure (0 when it gave none).
    int error() const { return err_; }
    const std::string& name() const { return name_; }
    const FileId& id() const { return id_; }
    // True the first time it is asked after a failure: the failure is to be
    // reported now, and only once.
    bool report_failure() {
        if (!failed_ || reported_) return false;
        reported_ = true;
        return true;
    }

private:
    // Take fd as the open file (written under temp when that is not empty): no
    // failure yet, the buffer's room reserved, the file known to the handler.
    void adopt(int fd, bool owned, std::string name, std::string temp = std::string());
    void fail(int err);
    // Write the bytes to the descriptor, all of them or until a failure.
    void put(const char* p, std::size_t n);
    // Flush and close the descriptor; what is done with a staged file is left
    // to the caller.
    void shut();
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false, reported_ = false;
    bool staged_ = false;  // written under temp_ until committed
    int err_ = 0;
    int slot_ = -1;  // the stop signals' slot
    FileId id_;
    std::string name_, temp_;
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
    // Nothing but blanks and line ends is left to read (the rest of a line
    // begun not counted, since it is never read). Looked at without moving
    // on: the buffer, then for a regular file the bytes beyond it. False when
    // that cannot be known (a pipe with more to come, a failed read).
    bool only_blank_left() const;
    // Lines returned by next_line since the file was opened or rewound.
    long long line_number() const { return lines_; }
    // Up to n raw bytes from the current position (those already buffered
    // first, then plain reads, so pipes work too); 0 at the end of the file.
    std::size_t read_bytes(char* dst, std::size_t n);

    // The system's error number of a failed read (0: none); a failed read
    // ends the reading as the end of the file would, and is never taken for it.
    int error() const { return err_; }
    const std::string& name() const { return name_; }
    const FileId& id() const { return id_; }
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
    FileId id_;
    std::string name_;
    std::vector<char> buf_;
    std::size_t beg_ = 0, end_ = 0;
    long long lines_ = 0;
};

}  // namespace cox
